#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/ILogger.h"
#include "implementations/SavedDesktopProxy.h"
#include "platform/INetworkPreferences.h"

namespace vlx {

// The user's own desktop proxy settings kept while ours are in place, with the record of
// what forwarding set: the saved file read, written, put back and forgotten, each problem
// logged with its cause.
class DesktopProxyBackup {
public:
    DesktopProxyBackup(std::shared_ptr<ILogger> logger, std::string savedPath);

    bool exists() const { return saved_.exists(); }
    // What is saved, any problem with the file logged.
    std::optional<SavedDesktopProxy::Contents> load() const;
    // False, with the cause logged, when contents did not reach the disk.
    bool save(const SavedDesktopProxy::Contents& contents) const;
    // Removes what writes of an ended process left beside the file, logging what went.
    void removeAbandonedWrites() const;
    // Forgets the saved file; a file that stays is logged.
    void forget() const;
    // Puts snapshot back and forgets the file; false, logged, when it did not arrive.
    bool restore(platform::INetworkPreferences& preferences, const nlohmann::json& snapshot) const;
    const std::string& path() const { return saved_.path(); }

private:
    const std::shared_ptr<ILogger> logger_;
    const SavedDesktopProxy saved_;
};

}  // namespace vlx
