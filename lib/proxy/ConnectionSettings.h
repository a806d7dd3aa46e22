#pragma once

#include <memory>
#include <optional>
#include <string>

#include <asio/ip/address.hpp>

#include "core/ILogger.h"

namespace vlx {

// What every proxied connection needs to know; fixed before the loops start and only
// read afterwards.
struct ConnectionSettings {
    std::string upstreamHost;
    int upstreamPort = 0;
    std::optional<asio::ip::address> upstreamAddress;  // when the host is a literal address
    std::string authorizationLine;                     // with its CR LF; empty for none
    int localPort = 0;
    std::shared_ptr<ILogger> logger;
};

} // namespace vlx
