#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// The installed application directory "vantrel.app": Contents/Info.json,
// Contents/bin/vantrel, Contents/Resources/, and the store receipt.
class IAppBundle {
public:
    virtual ~IAppBundle() = default;
    // The "vantrel.app" folder; "" when the program does not run from one.
    virtual std::string bundlePath() const = 0;
    // The parsed Contents/Info.json; an empty object when there is none.
    virtual nlohmann::json infoDictionary() const = 0;
    // Contents/Resources, or "" without a bundle.
    virtual std::string resourcesPath() const = 0;
    // Contents/bin/vantrel, or "" without a bundle.
    virtual std::string executablePath() const = 0;
    // Contents/_StoreReceipt/receipt, or "" without a bundle.
    virtual std::string storeReceiptPath() const = 0;
};

}  // namespace vlx::platform
