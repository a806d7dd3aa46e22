/*
 * Reads a connection's first request head byte by byte: consume runs each byte through step, notes
 * where the request line and the head end, and stops at done or bad. It keeps the method and the
 * start of the target, up to keptMethod and keptTarget bytes, and notes whether a header line
 * begins with Proxy-Authorization:. isConnect and pacPath read only those kept bytes once the
 * request line is complete.
 */
#include "proxy/FirstRequestParser.h"

#include <cstring>
#include <string_view>

namespace vlx {

namespace {

constexpr std::string_view proxyAuthorization = "Proxy-Authorization:";

bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    // Setting bit 0x20 folds upper-case letters onto lower case, so one range test covers both.
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    // strchr finds the string's terminator for c equal to 0, hence the separate test.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

} // namespace

FirstRequestParser::Result FirstRequestParser::consume(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        if (state_ == State::done || state_ == State::bad) break;
        state_ = step(state_, static_cast<unsigned char>(b));
        ++consumed_;
        // The first time the state reaches headerLineStart, the request line's LF has just been
        // read, so for GET / HTTP/1.1 followed by CR LF this is 16.
        if (state_ == State::headerLineStart && requestLineEnd_ == 0) requestLineEnd_ = consumed_;
        if (state_ == State::done) headEnd_ = consumed_;
    }
    return result();
}

FirstRequestParser::Result FirstRequestParser::result() const {
    if (state_ == State::done) return Result::good;
    if (state_ == State::bad) return Result::bad;
    return Result::indeterminate;
}

FirstRequestParser::State FirstRequestParser::step(State state, unsigned char c) {
    switch (state) {
    case State::methodStart:
    case State::method:
        if (isTokenChar(c)) {
            // A method longer than keptMethod is still counted, so methodIs fails on its length
            // instead of matching a cut-off name.
            if (methodLength_ < keptMethod) method_[methodLength_] = static_cast<char>(c);
            ++methodLength_;
            return State::method;
        }
        // A space straight after methodStart means an empty method, which is bad.
        return c == ' ' && state == State::method ? State::spacesAfterMethod : State::bad;
    case State::spacesAfterMethod:
        if (c == ' ') return state;
        if (isControl(c) || c == '\t') return State::bad;
        [[fallthrough]];
    case State::target:
        if (c == ' ') return State::spacesAfterTarget;
        if (c == '\r') return State::requestLineCr;
        if (isControl(c) || c == '\t') return State::bad;
        if (targetLength_ < keptTarget) target_[targetLength_] = static_cast<char>(c);
        ++targetLength_;
        return State::target;
    case State::spacesAfterTarget:
    case State::version:
        if (c == '\r') return State::requestLineCr;
        // The version is not checked: any non-control byte or space is taken.
        if (c == ' ' || !isControl(c)) return State::version;
        return State::bad;
    case State::requestLineCr:
    case State::headerLineCr:
        return c == '\n' ? State::headerLineStart : State::bad;
    case State::headerLineStart:
        headerMatch_ = 0;
        headerMismatch_ = false;
        if (c == '\r') return State::finalCr;
        if (isControl(c) || c == '\n') return State::bad;
        [[fallthrough]];
    case State::headerLine:
        if (c == '\r') return State::headerLineCr;
        if (c == '\n' || c == 0) return State::bad;
        // The match is case-sensitive and from the line's first byte: once a byte differs, the
        // rest of the line is not compared, so proxy-authorization: in lower case is not noted.
        if (!headerMismatch_ && headerMatch_ < proxyAuthorization.size()) {
            if (static_cast<char>(c) == proxyAuthorization[headerMatch_]) {
                if (++headerMatch_ == proxyAuthorization.size()) hasProxyAuthorization_ = true;
            } else {
                headerMismatch_ = true;
            }
        }
        return State::headerLine;
    case State::finalCr:
        return c == '\n' ? State::done : State::bad;
    case State::done:
    case State::bad:
        return state;
    }
    return State::bad;
}

bool FirstRequestParser::methodIs(const char* text) const {
    size_t length = std::strlen(text);
    return methodLength_ == length && std::memcmp(method_.data(), text, length) == 0;
}

bool FirstRequestParser::targetStartsWith(const char* text) const {
    size_t length = std::strlen(text);
    // Only kept bytes are compared, so a prefix longer than keptTarget never matches.
    return std::min(targetLength_, keptTarget) >= length && std::memcmp(target_.data(), text, length) == 0;
}

bool FirstRequestParser::isConnect() const { return requestLineComplete() && methodIs("CONNECT"); }

FirstRequestParser::PacPath FirstRequestParser::pacPath() const {
    if (!requestLineComplete() || !methodIs("GET")) return PacPath::none;
    // These are prefix tests, so a query after the path still matches; GET /vlx.pac?x=1 gives
    // main.
    if (targetStartsWith("/vlxLocal.pac")) return PacPath::local;
    if (targetStartsWith("/vlxExternal.pac")) return PacPath::external;
    if (targetStartsWith("/vlx.pac")) return PacPath::main;
    return PacPath::none;
}

} // namespace vlx
