#pragma once

#include <string>

namespace vlx {

// The names the updater gives its folders, bundles and script.
class UpdatePaths {
public:
    // A random UUID in its 36-character upper-case text form; throws VlxException when
    // there is no random source.
    static std::string newUuid();
    // The folder holding path (trailing slashes ignored); "." for a bare name.
    static std::string parentFolder(std::string path);
};

}  // namespace vlx
