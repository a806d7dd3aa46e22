#include "proxy/AnswerHeadParser.h"

#include <cstring>
#include <string_view>

#include "proxy/HttpSyntax.h"

namespace vlx {

namespace {

constexpr std::string_view chunked = "chunked";
constexpr uint64_t maxLength = INT64_MAX;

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
    // Field lines are most of a head: straight to the lexer, one dispatch a byte.
    if (state >= State::fieldStart && state <= State::finalCr) return fields_.step(state, c, *this);
    switch (state) {
    case State::status: return afterStatus(c);
    case State::reason:
        if (c == '\r') return State::lineCr;
        if (c == '\n') return State::fieldStart;
        return http::isControl(c) ? State::bad : state;
    case State::lineCr: return c == '\n' ? State::fieldStart : State::bad;
    default: return state;  // done or bad; the field states are taken above
    }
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

void AnswerHeadParser::startValue() {
    const std::string_view name = fields_.name();
    field_ = Field::other;
    if (http::equalsIgnoringCase(name, "content-length")) {
        field_ = Field::contentLength;
    } else if (http::equalsIgnoringCase(name, "transfer-encoding")) {
        field_ = Field::transferEncoding;
        hasTransferEncoding_ = true;
    }
    value_ = 0;
    digits_ = false;
    valueDone_ = false;
    inCoding_ = false;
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
