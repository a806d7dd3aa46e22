#include "connection/VantrelFetcher.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "connection/LinkValidator.h"
#include "core/AppVersion.h"
#include "core/LocalProxyAddress.h"
#include "core/LogValue.h"
#include "net/CurlHttpClient.h"

namespace vlx {

namespace {

using nlohmann::json;

constexpr const char* stringTypeName = "std::string";
constexpr const char* integerTypeName = "std::int64_t";
constexpr const char* messageTypeName = "VantrelFetcher::Message";
constexpr const char* settingsTypeName = "VantrelFetcher::ProxySettings";

[[noreturn]] void typeMismatch(const char* typeName, const std::string& path, const json& found) {
    throw VantrelFetcher::DecodingError(
        VantrelFetcher::DecodingError::Kind::typeMismatch, typeName,
        std::string("expected ") + typeName + " at \"" + path + "\" but found " + found.type_name());
}

// The value of key, or nullptr when the key is missing or null.
const json* present(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

std::string optionalString(const json& object, const char* key, const std::string& path) {
    const json* value = present(object, key);
    if (!value) return {};
    if (!value->is_string()) typeMismatch(stringTypeName, path, *value);
    return value->get<std::string>();
}

// A JSON number that is a whole number within 64 bits (8080 and 8080.0, not 8080.5).
std::optional<std::int64_t> wholeNumber(const json& value) {
    if (value.is_number_unsigned()) {
        auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(n);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// An optional sign and decimal digits only, within 64 bits.
std::optional<std::int64_t> decimalString(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    std::string digits = (negative ? "-" : "") + std::string(text);
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

// Never fails: a string is read as a decimal number, else a whole JSON number, else 0.
std::int64_t lenientPort(const json& object) {
    const json* value = present(object, "server_port");
    if (!value) return 0;
    if (value->is_string()) return decimalString(value->get_ref<const std::string&>()).value_or(0);
    return wholeNumber(*value).value_or(0);
}

VantrelFetcher::Message decodeMessage(const json& object) {
    const json* value = present(object, "message");
    if (!value) return {};
    if (!value->is_object()) typeMismatch(messageTypeName, "message", *value);
    VantrelFetcher::Message message;
    if (const json* type = present(*value, "type")) {
        auto number = wholeNumber(*type);
        if (!number) typeMismatch(integerTypeName, "message.type", *type);
        message.type = static_cast<StatusMessageType>(*number);
    }
    message.text = optionalString(*value, "text", "message.text");
    return message;
}

// The notice for an answer other than 200: it came from the server, so never that the
// server could not be reached.
std::string statusKey(long status) {
    if (status == 403) return "AccessRestricted";
    // Busy, or a time limit of its own: the link itself may be fine.
    if (status == 408 || status == 429) return "ConfigServerFailed";
    if (status >= 400 && status <= 499) return "ConfigLinkRefused";
    return "ConfigServerFailed";
}

}  // namespace

VantrelFetcher::DecodingError::DecodingError(Kind kind, std::string typeName, const std::string& description)
    : std::runtime_error(description), kind_(kind), typeName_(std::move(typeName)) {}

VantrelFetcher::ProxySettings VantrelFetcher::ProxySettings::fromJson(const std::string& body) {
    json root;
    try {
        root = json::parse(body);
    } catch (const json::exception& e) {
        // The parser quotes what it read last: in a reply cut short, part of the password.
        // The error is shown and logged further on, so the quote never enters it.
        throw DecodingError(DecodingError::Kind::dataCorrupted, settingsTypeName, logValue::parserError(e.what()));
    }
    if (!root.is_object()) typeMismatch(settingsTypeName, "", root);

    ProxySettings settings;
    settings.userprofile = optionalString(root, "userprofile", "userprofile");
    settings.server = optionalString(root, "server", "server");
    settings.server_port = lenientPort(root);
    settings.server_password = optionalString(root, "server_password", "server_password");
    if (present(root, "wayname")) settings.wayname = optionalString(root, "wayname", "wayname");
    settings.message = decodeMessage(root);
    return settings;
}

VantrelFetcher::VantrelFetcher(std::shared_ptr<IUICallbacks> uiCallbacks, std::shared_ptr<ILogger> logger,
                               std::shared_ptr<ILocalizer> localizer, std::shared_ptr<IHttpClient> httpClient)
    : uiCallbacks_(std::move(uiCallbacks)),
      logger_(std::move(logger)),
      localizer_(std::move(localizer)),
      httpClient_(httpClient ? std::move(httpClient) : std::make_shared<CurlHttpClient>()) {}

std::optional<VantrelFetcher::ProxySettings> VantrelFetcher::fetchCredentialsAsync(const std::string& credentialsLink) {
    auto result = getProxySettingsAsync(credentialsLink);
    if (result) {
        // The password, the port and the status message stay out of the log; the values
        // come from the network and may not start log lines of their own.
        logger_->logMessage("Got profile: " + logValue::oneLine(result->userprofile));
        logger_->logMessage("Server: " + logValue::oneLine(result->server));
        if (result->wayname) logger_->logMessage("Way name: " + logValue::oneLine(*result->wayname));
    }
    return result;
}

std::optional<VantrelFetcher::ProxySettings> VantrelFetcher::getProxySettingsAsync(const std::string& url) {
    if (!CurlHttpClient::parsesAsUrl(url)) {
        logger_->logMessage("Invalid URL: " + LinkValidator::redactedLink(url));
        showFailure("WrongUrl");
        return std::nullopt;
    }
    HttpRequest request;
    request.url = url;
    request.headers["User-Agent"] = AppVersion::userAgent();
    request.idleTimeout = std::chrono::seconds(60);
    // A configuration is a few hundred bytes; a reply without bound would be held whole.
    request.maxBodyBytes = maxReplyBytes;

    auto response = httpClient_->get(request);
    if (!response.completed) {
        logger_->logMessage("Network request failed: " + logValue::oneLine(response.error));
        // An answer came (a status) before the transfer failed: a reply too large, a
        // redirect loop, a redirect to where it may not go. The server was reached.
        showFailure(response.status != 0 ? "ConfigError" : "ServerError");
        return std::nullopt;
    }
    if (response.status != 200) {
        logger_->logMessage("Can't load config from " + LinkValidator::redactedLink(url) +
                            "\nCode: " + std::to_string(response.status));
        showFailure(statusKey(response.status));
        return std::nullopt;
    }
    auto settings = decode(response.body);
    if (!settings) showFailure("ConfigError");
    return settings;
}

void VantrelFetcher::showFailure(const std::string& key) {
    uiCallbacks_->showToolTip(localizer_->getLocalizedString(key), ToolTipType::error);
}

std::optional<VantrelFetcher::ProxySettings> VantrelFetcher::decode(const std::string& body) {
    ProxySettings settings;
    try {
        settings = ProxySettings::fromJson(body);
    } catch (const DecodingError& e) {
        switch (e.kind()) {
        case DecodingError::Kind::typeMismatch:
            logger_->logMessage("JSON type mismatch for type " + e.typeName() + ": " + logValue::oneLine(e.what()));
            break;
        case DecodingError::Kind::dataCorrupted:
            logger_->logMessage(std::string("JSON data corrupted: ") + logValue::oneLine(e.what()));
            break;
        }
        return std::nullopt;
    } catch (const std::exception& e) {
        logger_->logMessage(std::string("JSON decoding error: ") + logValue::parserError(e.what()));
        return std::nullopt;
    }
    // A configuration that names no server, or a port no socket can use, cannot connect:
    // refuse it here rather than start a local proxy that forwards to nowhere.
    if (settings.server.empty()) {
        logger_->logMessage("Invalid configuration: no server");
        return std::nullopt;
    }
    if (!LocalProxyAddress::validPort(settings.server_port)) {
        logger_->logMessage("Invalid configuration: server_port " + std::to_string(settings.server_port) +
                            " is outside 1-65535");
        return std::nullopt;
    }
    return settings;
}

}  // namespace vlx
