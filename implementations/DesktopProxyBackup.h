#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Whether a desktop holds what the record says forwarding set there: for a saved file
    // of a version that recorded no written values.
    using StillOurs = std::function<bool(const platform::SessionDesktop& desktop, const ForwardingRecord& record)>;
    // Puts back, on each desktop of the saved snapshot, only the keys that still hold a
    // value the record says forwarding wrote there (without such a record, the desktop's
    // whole snapshot while stillOurs says so). Once every one has arrived the file goes;
    // otherwise it keeps only the desktops not put back, with their record, for the next
    // try, and the failure is logged. The keys of those desktops.
    std::vector<std::string> restore(platform::INetworkPreferences& preferences,
                                     const SavedDesktopProxy::Contents& contents, const StillOurs& stillOurs) const;
    const std::string& path() const { return saved_.path(); }

private:
    const std::shared_ptr<ILogger> logger_;
    const SavedDesktopProxy saved_;
};

}  // namespace vlx
