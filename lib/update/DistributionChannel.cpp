#include "update/DistributionChannel.h"

#include <cctype>

#include "platform/files/FileStatus.h"

namespace vlx {

namespace {

// The store application's own scheme and the store's host for a product page.
constexpr const char* kStoreScheme = "appstore";
constexpr const char* kStoreCatalogueHost = "apps.store.vantrel.net";

std::optional<std::string> appStoreProductId(const platform::IAppBundle& bundle) {
    auto info = bundle.infoDictionary();
    auto it = info.find("AppStoreProductID");
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

DistributionChannel DistributionChannel::appStore(std::optional<std::string> appStoreURL) {
    return DistributionChannel(true, std::move(appStoreURL));
}

DistributionChannel DistributionChannel::directArchive() { return DistributionChannel(false, {}); }

DistributionChannel DistributionChannel::resolve(const platform::IAppBundle& bundle) {
    // Only the receipt's presence counts; its contents are never read.
    std::string receipt = bundle.storeReceiptPath();
    if (!receipt.empty() && platform::FileStatus::exists(receipt, platform::FileStatus::Links::examine)) {
        return appStore(appStoreURL(bundle));
    }
    return directArchive();
}

std::optional<std::string> DistributionChannel::appStoreURL(const platform::IAppBundle& bundle) {
    auto productId = appStoreProductId(bundle);
    if (!productId || productId->empty()) return std::nullopt;
    // The identifier goes into the path unescaped: anything beyond the unreserved
    // characters would not make an address.
    for (unsigned char c : *productId) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
    }
    return std::string(kStoreScheme) + "://" + kStoreCatalogueHost + "/app/id" + *productId;
}

}  // namespace vlx
