#include "proxy/RequestHeadParser.h"

#include <cstring>
#include <string_view>

#include "core/LocalProxyAddress.h"
#include "proxy/HttpSyntax.h"

namespace vlx {

RequestHeadParser::Result RequestHeadParser::consume(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        if (state_ == State::done || state_ == State::bad) break;
        ++consumed_;
        state_ = step(state_, static_cast<unsigned char>(b));
    }
    return result();
}

RequestHeadParser::Result RequestHeadParser::result() const {
    if (state_ == State::done) return Result::good;
    if (state_ == State::bad) return Result::bad;
    return Result::indeterminate;
}

RequestHeadParser::State RequestHeadParser::step(State state, unsigned char c) {
    // Field lines are most of a head: straight to the lexer, one dispatch a byte.
    if (state >= State::fieldStart && state <= State::finalCr) return fields_.step(state, c, *this);
    switch (state) {
    case State::methodStart:
        // Empty lines before a request line are tolerated, as HTTP asks of servers.
        if (c == '\r') return State::leadingCr;
        [[fallthrough]];
    case State::method:
        // Every method is upper-case; a remote may still take a lower-case letter as its
        // upper-case one ("head" as HEAD, "connect" as CONNECT) and frame what follows other
        // than this proxy would.
        if (c >= 'a' && c <= 'z') return State::bad;
        if (http::isTokenChar(c)) {
            if (methodLength_ < keptMethod) method_[methodLength_] = static_cast<char>(c);
            ++methodLength_;
            return State::method;
        }
        return c == ' ' && state == State::method ? endOfMethod() : State::bad;
    case State::leadingCr: return c == '\n' ? State::methodStart : State::bad;
    case State::spacesAfterMethod:
        if (c == ' ') return state;
        if (c == '\r' || c == '\n') return State::bad;
        [[fallthrough]];
    case State::target:
        if (c == ' ') return connect_ && !authorityComplete() ? State::bad : State::version;
        // A request line without a version would be read as HTTP/0.9, without headers.
        if (http::isControl(c) || c == '\t' || c == '\r' || c == '\n') return State::bad;
        if (connect_) authorityByte(c);
        if (targetLength_ < keptTarget) target_[targetLength_] = static_cast<char>(c);
        ++targetLength_;
        return State::target;
    case State::version:
        if (c == '\r') return State::requestLineCr;
        if (versionLength_ == keptVersion) return State::bad;
        version_[versionLength_++] = static_cast<char>(c);
        return State::version;
    case State::requestLineCr: return c == '\n' ? endOfRequestLine() : State::bad;
    default: return state;  // done or bad; the field states are taken above
    }
}

RequestHeadParser::State RequestHeadParser::endOfMethod() {
    if (methodIs("TRACE")) {
        methodNotAllowed_ = true;
        return State::bad;
    }
    connect_ = methodIs("CONNECT");
    return State::spacesAfterMethod;
}

void RequestHeadParser::authorityByte(unsigned char c) {
    const bool nameChar = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
    switch (authority_) {
    case Authority::hostStart:
        authority_ = c == '[' ? Authority::ipLiteral : nameChar ? Authority::name : Authority::bad;
        return;
    case Authority::name:
        if (c == ':') {
            authority_ = Authority::port;
        } else if (!nameChar) {
            authority_ = Authority::bad;
        }
        return;
    case Authority::ipLiteral:
        if (c == ']') {
            authority_ = Authority::ipLiteralEnd;
        } else if (http::hexValue(c) < 0 && c != ':' && c != '.') {
            authority_ = Authority::bad;
        }
        return;
    case Authority::ipLiteralEnd: authority_ = c == ':' ? Authority::port : Authority::bad; return;
    case Authority::port:
        if (c < '0' || c > '9' || ++portDigits_ > 5) {
            authority_ = Authority::bad;
            return;
        }
        port_ = port_ * 10 + (c - '0');
        return;
    case Authority::bad: return;
    }
}

bool RequestHeadParser::authorityComplete() const {
    return authority_ == Authority::port && portDigits_ > 0 && port_ <= 65535;
}

bool RequestHeadParser::versionAcceptable() {
    const std::string_view version(version_.data(), versionLength_);
    http10_ = version == "HTTP/1.0";
    if (version == "HTTP/1.1" || http10_) return true;
    const auto digit = [&](size_t i) { return version[i] >= '0' && version[i] <= '9'; };
    // A well-formed later version is one this proxy does not speak; anything else is
    // not a version at all.
    if (version.size() == 8 && version.starts_with("HTTP/") && digit(5) && version[6] == '.' && digit(7)) {
        unsupportedVersion_ = version > "HTTP/1.1";
    }
    return false;
}

RequestHeadParser::State RequestHeadParser::endOfRequestLine() {
    if (!versionAcceptable()) return State::bad;
    requestLineEnd_ = consumed_;
    return State::fieldStart;
}

void RequestHeadParser::startValue() {
    const std::string_view name = fields_.name();  // empty when too long to be one of these
    field_ = Field::other;
    if (name == "Proxy-Authorization") {
        field_ = Field::proxyAuthorization;
        hasProxyAuthorization_ = true;
    } else if (framing_.startField(name)) {
        field_ = Field::framing;
    } else if (http::equalsIgnoringCase(name, "upgrade")) {
        field_ = Field::upgrade;
        hasUpgrade_ = true;
    } else if (http::equalsIgnoringCase(name, "expect")) {
        field_ = Field::expect;
        hasExpectation_ = true;
    }
}

bool RequestHeadParser::valueByte(unsigned char c) { return field_ != Field::framing || framing_.valueByte(c); }

bool RequestHeadParser::endOfField() { return field_ != Field::framing || framing_.endOfField(); }

RequestHeadParser::State RequestHeadParser::endOfHead() {
    // Two ways to delimit the body, or a coding the remote would delimit differently,
    // would let the remote see another request boundary than ours.
    const BodyFraming::Delimiter delimiter = framing_.delimiter();
    if (delimiter == BodyFraming::Delimiter::ambiguous || delimiter == BodyFraming::Delimiter::notChunked ||
        delimiter == BodyFraming::Delimiter::chunkedBesideLength) {
        return State::bad;
    }
    // HTTP/1.0 has no transfer codings: a 1.0 recipient would find another end.
    if (http10_ && framing_.hasTransferEncoding()) return State::bad;
    headEnd_ = consumed_;
    return State::done;
}

RequestHeadParser::Body RequestHeadParser::body() const {
    switch (framing_.delimiter()) {
    case BodyFraming::Delimiter::chunked: return Body::chunked;
    case BodyFraming::Delimiter::length: return framing_.contentLength() > 0 ? Body::length : Body::none;
    default: return Body::none;
    }
}

bool RequestHeadParser::methodIs(const char* text) const {
    size_t length = std::strlen(text);
    return methodLength_ == length && std::memcmp(method_.data(), text, length) == 0;
}

bool RequestHeadParser::targetStartsWith(const char* text) const {
    size_t length = std::strlen(text);
    return std::min(targetLength_, keptTarget) >= length && std::memcmp(target_.data(), text, length) == 0;
}

bool RequestHeadParser::isConnect() const { return requestLineComplete() && methodIs("CONNECT"); }

bool RequestHeadParser::isHead() const { return requestLineComplete() && methodIs("HEAD"); }

RequestHeadParser::PacPath RequestHeadParser::pacPath() const {
    if (!requestLineComplete() || !methodIs("GET")) return PacPath::none;
    if (targetStartsWith("/vlxLocal.pac")) return PacPath::local;
    if (targetStartsWith("/vlxExternal.pac")) return PacPath::external;
    if (targetStartsWith(LocalProxyAddress::pacPath)) return PacPath::main;
    return PacPath::none;
}

}  // namespace vlx
