#include "proxy/AnswerHeadParser.h"

#include <cstring>

#include "proxy/HttpSyntax.h"

namespace vlx {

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
    // A last coding other than chunked runs until the remote closes.
    switch (framing_.delimiter()) {
    case BodyFraming::Delimiter::length: return Body::length;
    case BodyFraming::Delimiter::chunked: return Body::chunked;
    default: return Body::untilClose;
    }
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

void AnswerHeadParser::startValue() { field_ = framing_.startField(fields_.name()) ? Field::framing : Field::other; }

bool AnswerHeadParser::valueByte(unsigned char c) { return field_ == Field::other || framing_.valueByte(c); }

bool AnswerHeadParser::endOfField() { return field_ == Field::other || framing_.endOfField(); }

AnswerHeadParser::State AnswerHeadParser::endOfHead() {
    // Passed on unchanged, an answer with two ends would be read by the client another
    // way than here.
    return framing_.delimiter() == BodyFraming::Delimiter::ambiguous ? State::bad : State::done;
}

}  // namespace vlx
