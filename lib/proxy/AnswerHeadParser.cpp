#include "proxy/AnswerHeadParser.h"

#include <cstring>
#include <string_view>

#include "proxy/HttpSyntax.h"

namespace vlx {

namespace {

constexpr std::string_view chunked = "chunked";
constexpr uint64_t maxLength = INT64_MAX;

bool nameIs(const char* name, size_t length, std::string_view lowerCaseText) {
    if (length != lowerCaseText.size()) return false;
    for (size_t i = 0; i < length; ++i) {
        if (http::lower(static_cast<unsigned char>(name[i])) != lowerCaseText[i]) return false;
    }
    return true;
}

}  // namespace

AnswerHeadParser::Result AnswerHeadParser::consume(std::span<const std::byte> bytes) {
    size_t i = 0;
    while (i < bytes.size() && state_ != State::done && state_ != State::bad) {
        if (state_ == State::reason || (state_ == State::fieldValue && field_ == Field::other)) {
            // Text that does not frame the body is not looked at, only where its line ends
            // (a client reads a bare CR in it as no line end either).
            const void* lineEnd = std::memchr(bytes.data() + i, '\n', bytes.size() - i);
            const size_t skip = lineEnd ? static_cast<size_t>(static_cast<const std::byte*>(lineEnd) - bytes.data()) - i
                                        : bytes.size() - i;
            consumed_ += skip;
            i += skip;
            if (!lineEnd) break;
        }
        ++consumed_;
        state_ = step(state_, static_cast<unsigned char>(bytes[i++]));
    }
    return result();
}

AnswerHeadParser::Result AnswerHeadParser::result() const {
    if (state_ == State::done) return Result::good;
    if (state_ == State::bad) return Result::bad;
    return Result::indeterminate;
}

AnswerHeadParser::Body AnswerHeadParser::body() const {
    // With both, the transfer coding decides; a last coding other than chunked runs until
    // the remote closes.
    if (hasTransferEncoding_) return lastCodingChunked_ ? Body::chunked : Body::untilClose;
    return hasLength_ ? Body::length : Body::untilClose;
}

AnswerHeadParser::State AnswerHeadParser::step(State state, unsigned char c) {
    switch (state) {
    case State::status: return afterStatus(c);
    case State::reason:
        if (c == '\r') return State::lineCr;
        if (c == '\n') return State::fieldStart;
        return http::isControl(c) ? State::bad : state;
    case State::lineCr: return c == '\n' ? State::fieldStart : State::bad;
    case State::fieldStart:
        if (c == '\r') return State::finalCr;
        if (c == '\n') return State::done;
        if (!http::isTokenChar(c)) return State::bad;  // a folded line, or no name
        nameLength_ = 0;
        [[fallthrough]];
    case State::fieldName:
        if (http::isTokenChar(c)) {
            if (nameLength_ < keptName) name_[nameLength_] = static_cast<char>(c);
            ++nameLength_;
            return State::fieldName;
        }
        return c == ':' ? startValue() : State::bad;
    case State::fieldValue:
        if (c == '\r') return State::fieldCr;
        if (c == '\n') return endOfField() ? State::fieldStart : State::bad;
        if (http::isControl(c)) return State::bad;
        return valueByte(c) ? state : State::bad;
    case State::fieldCr:
        if (c != '\n') return State::bad;
        return endOfField() ? State::fieldStart : State::bad;
    case State::finalCr: return c == '\n' ? State::done : State::bad;
    case State::done:
    case State::bad: return state;
    }
    return State::bad;
}

AnswerHeadParser::State AnswerHeadParser::afterStatus(unsigned char c) {
    const std::byte b{c};
    switch (status_.consume(std::span<const std::byte>(&b, 1))) {
    case StatusLineParser::Result::indeterminate: return State::status;
    case StatusLineParser::Result::bad: return State::bad;
    case StatusLineParser::Result::good: break;
    }
    // The byte that ended the status code: a space before the reason, or the line end.
    if (c == '\r') return State::lineCr;
    return c == '\n' ? State::fieldStart : State::reason;
}

AnswerHeadParser::State AnswerHeadParser::startValue() {
    field_ = Field::other;
    if (nameIs(name_, nameLength_, "content-length")) {
        field_ = Field::contentLength;
    } else if (nameIs(name_, nameLength_, "transfer-encoding")) {
        field_ = Field::transferEncoding;
        hasTransferEncoding_ = true;
    }
    value_ = 0;
    digits_ = false;
    valueDone_ = false;
    inCoding_ = false;
    return State::fieldValue;
}

bool AnswerHeadParser::valueByte(unsigned char c) {
    if (field_ == Field::contentLength) {
        if (http::isWhitespace(c)) {
            valueDone_ = digits_;
            return true;
        }
        if (c < '0' || c > '9' || valueDone_) return false;
        const uint64_t digit = c - '0';
        if (value_ > (maxLength - digit) / 10) return false;
        value_ = value_ * 10 + digit;
        digits_ = true;
        return true;
    }
    if (field_ == Field::transferEncoding) {
        // Only whether the last coding of the list is exactly "chunked" matters.
        if (c == ',' ) {
            if (inCoding_) lastCodingChunked_ = codingIsChunked_ && codingMatch_ == chunked.size();
            inCoding_ = false;
        } else if (!http::isWhitespace(c)) {
            if (!inCoding_) {
                inCoding_ = true;
                codingMatch_ = 0;
                codingIsChunked_ = true;
            }
            if (codingMatch_ < chunked.size() && http::lower(c) == chunked[codingMatch_]) {
                ++codingMatch_;
            } else {
                codingIsChunked_ = false;
            }
        }
    }
    return true;
}

bool AnswerHeadParser::endOfField() {
    if (field_ == Field::transferEncoding && inCoding_) {
        lastCodingChunked_ = codingIsChunked_ && codingMatch_ == chunked.size();
    }
    if (field_ != Field::contentLength) return true;
    if (!digits_ || (hasLength_ && contentLength_ != value_)) return false;
    hasLength_ = true;
    contentLength_ = value_;
    return true;
}

}  // namespace vlx
