#pragma once

#include <string>

namespace vlx::platform {

// What is at a path, asked without opening it.
class FileStatus {
public:
    // follow: a link stands for what it points to; examine: a link is looked at itself.
    enum class Links { follow, examine };

    // Whether anything is at path; when examined, a link counts even if it leads nowhere.
    static bool exists(const std::string& path, Links links = Links::follow);
    // Whether path is a regular file; when examined, a link is not one.
    static bool isRegularFile(const std::string& path, Links links = Links::follow);
    // Whether path is a regular file its owner may run.
    static bool isOwnerExecutable(const std::string& path, Links links = Links::follow);
};

}  // namespace vlx::platform
