#include "proxy/RequestHeadParser.h"

#include <cstring>
#include <string_view>

#include "core/LocalProxyAddress.h"
#include "proxy/HttpSyntax.h"

namespace vlx {

namespace {

constexpr std::string_view chunked = "chunked";

}  // namespace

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
        if (c == '\n') return State::methodStart;
        [[fallthrough]];
    case State::method:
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
        if (c == ' ') return State::version;
        // A request line without a version would be read as HTTP/0.9, without headers.
        if (http::isControl(c) || c == '\t' || c == '\r' || c == '\n') return State::bad;
        if (targetLength_ < keptTarget) target_[targetLength_] = static_cast<char>(c);
        ++targetLength_;
        return State::target;
    case State::version:
        if (c == '\r') return State::requestLineCr;
        if (c == '\n') return endOfRequestLine();
        if (versionLength_ == keptVersion) return State::bad;
        version_[versionLength_++] = static_cast<char>(c);
        return State::version;
    case State::requestLineCr: return c == '\n' ? endOfRequestLine() : State::bad;
    default: return state;  // done or bad; the field states are taken above
    }
}

RequestHeadParser::State RequestHeadParser::endOfMethod() {
    // Methods are case-sensitive, but a remote may still take "connect" as CONNECT and
    // open a tunnel this proxy would not know of.
    const bool connectInOtherCase = methodLength_ == 7 && !methodIs("CONNECT") &&
                                    http::equalsIgnoringCase(std::string_view(method_.data(), 7), "connect");
    return connectInOtherCase ? State::bad : State::spacesAfterMethod;
}

bool RequestHeadParser::versionAcceptable() {
    const std::string_view version(version_.data(), versionLength_);
    if (version == "HTTP/1.1" || version == "HTTP/1.0") return true;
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
    } else if (http::equalsIgnoringCase(name, "content-length")) {
        field_ = Field::contentLength;
    } else if (http::equalsIgnoringCase(name, "transfer-encoding")) {
        field_ = Field::transferEncoding;
        hasTransferEncoding_ = true;
    } else if (http::equalsIgnoringCase(name, "upgrade")) {
        field_ = Field::upgrade;
        hasUpgrade_ = true;
    } else if (http::equalsIgnoringCase(name, "expect")) {
        field_ = Field::expect;
        hasExpectation_ = true;
    }
    lengthValue_ = 0;
    lengthDigits_ = false;
    lengthDone_ = false;
    coding_ = Coding::before;
}

bool RequestHeadParser::valueByte(unsigned char c) {
    switch (field_) {
    case Field::contentLength: return lengthByte(c);
    case Field::transferEncoding: return codingByte(c);
    default: return true;
    }
}

bool RequestHeadParser::lengthByte(unsigned char c) {
    if (http::isWhitespace(c)) {
        if (lengthDigits_) lengthDone_ = true;
        return true;
    }
    // Only a plain decimal number: no sign, no list, nothing after it.
    if (c < '0' || c > '9' || lengthDone_) return false;
    const uint64_t digit = c - '0';
    if (lengthValue_ > (maxLength - digit) / 10) return false;
    lengthValue_ = lengthValue_ * 10 + digit;
    lengthDigits_ = true;
    return true;
}

bool RequestHeadParser::codingByte(unsigned char c) {
    switch (coding_) {
    case Coding::before:
        if (http::isWhitespace(c) || c == ',') return true;  // empty list elements count for nothing
        if (!http::isTokenChar(c)) return false;
        coding_ = Coding::token;
        codingMatch_ = 0;
        codingIsChunked_ = true;
        [[fallthrough]];
    case Coding::token:
        if (http::isTokenChar(c)) {
            if (codingMatch_ < chunked.size() && http::lower(c) == chunked[codingMatch_]) {
                ++codingMatch_;
            } else {
                codingIsChunked_ = false;
            }
            return true;
        }
        if (http::isWhitespace(c)) {
            coding_ = Coding::after;
            return true;
        }
        [[fallthrough]];
    case Coding::after:
        if (http::isWhitespace(c)) return true;
        if (c == ',') {
            endOfCoding();
            return true;
        }
        if (c == ';') {
            // "chunked" takes no parameters: with some it is not the chunked coding.
            codingIsChunked_ = false;
            coding_ = Coding::parameters;
            return true;
        }
        return false;
    case Coding::parameters:
        if (c == ',') endOfCoding();
        return true;
    }
    return false;
}

void RequestHeadParser::endOfCoding() {
    const bool isChunked = codingIsChunked_ && codingMatch_ == chunked.size();
    ++codings_;
    if (isChunked) ++chunkedCodings_;
    lastCodingChunked_ = isChunked;
    coding_ = Coding::before;
}

bool RequestHeadParser::endOfField() {
    switch (field_) {
    case Field::contentLength:
        if (!lengthDigits_) return false;
        if (hasContentLength_ && contentLength_ != lengthValue_) return false;
        hasContentLength_ = true;
        contentLength_ = lengthValue_;
        return true;
    case Field::transferEncoding:
        if (coding_ != Coding::before) endOfCoding();
        return true;
    default: return true;
    }
}

RequestHeadParser::State RequestHeadParser::endOfHead() {
    // Two ways to delimit the body, or a coding the remote would delimit differently,
    // would let the remote see another request boundary than ours.
    if (hasTransferEncoding_) {
        if (hasContentLength_ || !lastCodingChunked_ || chunkedCodings_ != 1) return State::bad;
    }
    headEnd_ = consumed_;
    return State::done;
}

RequestHeadParser::Body RequestHeadParser::body() const {
    if (hasTransferEncoding_) return Body::chunked;
    return hasContentLength_ && contentLength_ > 0 ? Body::length : Body::none;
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
