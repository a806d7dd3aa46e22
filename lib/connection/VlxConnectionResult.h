#pragma once

namespace vlx {

// The outcome of one connection attempt. The values are the cases' fixed positions, so
// std::hash of a case equals std::hash of its position.
enum class VlxConnectionResult {
    connected = 0,
    timeout = 1,
    noInternet = 2,
    noVlxAccess = 3,
    vlxError = 4,
    vlxForbidden = 5,
    noInternetViaVlx = 6,
    localServerError = 7,
    subscribtionExpired = 8,
    // The local port: one this user may not open, or another failure than one in use.
    localPortNotAllowed = 9,
    localServerFailed = 10,
    // The remote proxy refused the configuration's account (it answered 401 or 407).
    accountRefused = 11,
};

}  // namespace vlx
