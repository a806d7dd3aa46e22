#pragma once

#include <optional>
#include <string>

#include "platform/IAppBundle.h"

namespace vlx {

// How this copy of the application receives new builds.
class DistributionChannel {
public:
    // Installed from the application store, which delivers updates itself.
    static DistributionChannel appStore(std::optional<std::string> appStoreURL);
    // Any other copy: updates come as a zip archive from the update service.
    static DistributionChannel directArchive();
    // The channel of the copy in bundle: the store's when its receipt file exists.
    static DistributionChannel resolve(const platform::IAppBundle& bundle);
    // The store page of the copy in bundle, from its "AppStoreProductID"; none without one.
    static std::optional<std::string> appStoreURL(const platform::IAppBundle& bundle);

    bool isAppStore() const { return appStore_; }
    // The store page carried by the appStore case.
    const std::optional<std::string>& appStoreURL() const { return appStoreURL_; }
    // "appStore" or "directArchive", whatever the store page.
    std::string description() const { return appStore_ ? "appStore" : "directArchive"; }

private:
    DistributionChannel(bool appStore, std::optional<std::string> url)
        : appStore_(appStore), appStoreURL_(std::move(url)) {}
    bool appStore_;
    std::optional<std::string> appStoreURL_;
};

}  // namespace vlx
