#pragma once

namespace vlx {

// The outcome of one connection attempt.
enum class VlxConnectionResult {
    connected,
    timeout,
    noInternet,
    noVlxAccess,
    vlxError,
    vlxForbidden,
    noInternetViaVlx,
    localServerError,
    subscribtionExpired,
};

} // namespace vlx
