#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/IHttpClient.h"

namespace vlx {

// One question to the update service and what its reply offers.
class UpdateCheck {
public:
    // The newest build the service offers.
    struct Offer {
        std::int64_t latestVersion = 0;  // "targetBuild"
        std::string downloadUrl;         // "downloadUrl"
        std::string expectedHash;        // "shasum"
    };
    // Either an offer or the log line that says why there is none.
    struct Answer {
        std::optional<Offer> offer;
        std::string failure;
    };

    // The update service's address.
    static const std::string& updateEndpoint();

    // Asks the update service with the application's User-Agent; the request fails when it
    // takes longer than requestTimeout as a whole, or when under 1 KiB a second arrives
    // over lowSpeedTime. Never throws.
    static Answer ask(IHttpClient& client, std::chrono::milliseconds requestTimeout,
                      std::chrono::milliseconds lowSpeedTime);
    // What a finished or failed request to the update service offers.
    static Answer read(const HttpResponse& response);
};

}  // namespace vlx
