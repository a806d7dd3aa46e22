#pragma once

#include <optional>
#include <string>

#include "platform/IProcessRunner.h"

namespace vlx {

// A downloaded update archive, inspected and unpacked with the system's unzip tool.
class UpdateArchive {
public:
    UpdateArchive(platform::IProcessRunner& processRunner, std::string path);

    // Refuses, with an "Updater" VlxException, an archive whose entries could land outside
    // the folder it is unpacked into (absolute, "..", backslash, duplicate, link or special
    // entries) or that unpacks to more than its folder may hold.
    void checkEntries() const;
    // Unpacks the archive into destination; unzip's failure becomes its exit status with
    // its error text.
    void unzipTo(const std::string& destination) const;

    // The first item below folder whose name ends in ".app", searched recursively.
    static std::optional<std::string> firstAppBundle(const std::string& folder);

private:
    platform::IProcessRunner& processRunner_;
    const std::string path_;
};

}  // namespace vlx
