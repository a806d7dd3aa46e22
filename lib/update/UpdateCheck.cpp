#include "update/UpdateCheck.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "core/AppVersion.h"
#include "core/LogValue.h"

namespace vlx {

namespace {

constexpr const char* kUpdateHost = "updates.vantrel.net";
constexpr std::uint64_t kMaxUpdateInfoBytes = 1 << 20;

bool isTimeout(const std::string& error) {
    // libcurl's words for its time-out errors: connecting, and no bytes moving for too long.
    for (const char* words : {"timed out", "Timeout was reached", "Operation too slow"}) {
        if (error.find(words) != std::string::npos) return true;
    }
    return false;
}

// A JSON number with an integral value that fits a signed 64-bit integer.
std::optional<std::int64_t> integralNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

UpdateCheck::Answer refusal(std::string failure) { return UpdateCheck::Answer{std::nullopt, std::move(failure)}; }

}  // namespace

const std::string& UpdateCheck::updateEndpoint() {
    static const std::string endpoint = std::string("https://") + kUpdateHost + "/getupdate";
    return endpoint;
}

UpdateCheck::Answer UpdateCheck::ask(IHttpClient& client, std::chrono::milliseconds requestTimeout,
                                     std::chrono::milliseconds lowSpeedTime) {
    HttpRequest request;
    request.url = updateEndpoint();
    request.headers["User-Agent"] = AppVersion::userAgent();
    request.idleTimeout = requestTimeout;
    request.lowSpeedTime = lowSpeedTime;
    // Start-up waits for this answer, and a build on trial must prove itself meanwhile:
    // a reply that trickles in just fast enough may not hold it for longer either.
    request.totalTimeout = requestTimeout;
    // The reply is a few fields; a reply without bound would be held whole.
    request.maxBodyBytes = kMaxUpdateInfoBytes;
    return read(client.get(request));
}

UpdateCheck::Answer UpdateCheck::read(const HttpResponse& response) {
    if (!response.completed) {
        return refusal(isTimeout(response.error) ? "Update request timed out."
                                                 : "Update exception: " + logValue::oneLine(response.error));
    }
    if (response.status != 200) return refusal("Can't check updates");

    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        return refusal(std::string("Update exception: ") + logValue::parserError(e.what()));
    }
    if (!reply.is_object() && !reply.is_array()) {
        return refusal("Update exception: the reply's top level is neither an object nor an array");
    }
    if (!reply.is_object()) return refusal("Can't read json");

    auto target = reply.contains("targetBuild") ? integralNumber(reply.at("targetBuild")) : std::nullopt;
    auto url = reply.find("downloadUrl");
    auto sum = reply.find("shasum");
    if (!target || url == reply.end() || !url->is_string() || sum == reply.end() || !sum->is_string()) {
        return refusal("Missing required fields in update info");
    }
    // The service may spell the sum in either case; the file's own is in lower case.
    std::string expectedHash = sum->get<std::string>();
    for (char& c : expectedHash) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return Answer{Offer{*target, url->get<std::string>(), std::move(expectedHash)}, ""};
}

}  // namespace vlx
