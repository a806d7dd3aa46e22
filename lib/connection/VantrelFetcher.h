#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "connection/IUICallbacks.h"
#include "connection/StatusMessageType.h"
#include "core/ILocalizer.h"
#include "core/ILogger.h"
#include "settings/VlxSettings.h"

namespace vlx {

class IHttpClient;

// Downloads the remote proxy's description from the user's configuration link.
// One request per call, no state between calls, no retries.
class VantrelFetcher {
public:
    // A configuration reply longer than this is refused unread.
    static constexpr std::uint64_t maxReplyBytes = 1 << 20;

    // The configuration server's status for the subscription.
    struct Message {
        StatusMessageType type = StatusMessageType{0};
        std::string text;
    };

    // A configuration reply whose JSON does not decode into the records below.
    class DecodingError : public std::runtime_error {
    public:
        enum class Kind { typeMismatch, dataCorrupted };
        DecodingError(Kind kind, std::string typeName, const std::string& description);
        Kind kind() const { return kind_; }
        // The type that was being decoded ("std::string", "VantrelFetcher::Message", ...).
        const std::string& typeName() const { return typeName_; }

    private:
        Kind kind_;
        std::string typeName_;
    };

    // The remote proxy as the configuration describes it; fields carry the JSON key names.
    struct ProxySettings {
        std::string userprofile;
        std::string server;
        std::int64_t server_port = 0;
        std::string server_password;
        std::optional<std::string> wayname;
        // Always present after decoding: a reply without one reads as type 0, empty text.
        Message message;

        // Lenient decoding of a reply body: missing or null strings read as empty, a port
        // that is not a whole number (or a decimal string) reads as 0. Values of the wrong
        // JSON type, and bodies that are not JSON, throw DecodingError.
        static ProxySettings fromJson(const std::string& body);
    };

    // httpClient: the production client when empty.
    VantrelFetcher(std::shared_ptr<IUICallbacks> uiCallbacks, std::shared_ptr<ILogger> logger,
                   std::shared_ptr<ILocalizer> localizer, std::shared_ptr<IHttpClient> httpClient = nullptr);
    virtual ~VantrelFetcher() = default;

    // Downloads and decodes the configuration behind credentialsLink. Absent on
    // every failure, after its log line and one error tool-tip that says what happened:
    // the server not reached, its refusal or failure, or an answer that is no
    // configuration. Blocks until the download ends; never throws.
    virtual std::optional<ProxySettings> fetchCredentialsAsync(const std::string& credentialsLink);

private:
    std::optional<ProxySettings> getProxySettingsAsync(const std::string& url);
    std::optional<ProxySettings> decode(const std::string& body);
    void showFailure(const std::string& key);

    const std::shared_ptr<IUICallbacks> uiCallbacks_;
    const std::shared_ptr<ILogger> logger_;
    const std::shared_ptr<ILocalizer> localizer_;
    const std::shared_ptr<IHttpClient> httpClient_;
};

}  // namespace vlx
