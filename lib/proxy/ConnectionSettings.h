#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/ip/address.hpp>

#include "core/ILogger.h"
#include "core/LogRateLimiter.h"
#include "proxy/MemoryBudget.h"
#include "proxy/PacAnswers.h"
#include "proxy/ProxyTuning.h"
#include "proxy/SpareDescriptor.h"

namespace vlx {

// What every proxied connection needs to know; fixed before the loops start and only
// read afterwards (the budget and the log limiters are safe to use from any loop).
struct ConnectionSettings {
    // Log lines that any client can trigger, each kind limited on its own.
    struct FloodableLines {
        LogRateLimiter connectFailed;
        LogRateLimiter clientError;
        LogRateLimiter upstreamError;
        LogRateLimiter handlerFailed;
    };

    std::string upstreamHost;
    int upstreamPort = 0;
    std::optional<asio::ip::address> upstreamAddress;  // when the host is a literal address
    std::string authorizationLine;                     // with its CR LF; empty for none
    // Tunnel pipes take no descriptor at or above this one: those are kept for connections.
    int pipeDescriptorCeiling = 0;
    std::shared_ptr<ILogger> logger;
    ProxyTuning tuning;
    std::unique_ptr<MemoryBudget> budget = std::make_unique<MemoryBudget>(tuning.memoryBudget);
    std::unique_ptr<FloodableLines> floodable = std::make_unique<FloodableLines>();
    // The PAC answers, made when the interfaces change rather than per request.
    std::unique_ptr<PacAnswers> pac;
    // The acceptor's reserve: while it is missing, a descriptor a loop makes is given back.
    std::unique_ptr<SpareDescriptor> spare = std::make_unique<SpareDescriptor>();
};

}  // namespace vlx
