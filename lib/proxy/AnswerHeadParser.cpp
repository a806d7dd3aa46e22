#include "proxy/AnswerHeadParser.h"

#include "proxy/HttpSyntax.h"

namespace vlx {

AnswerHeadParser::Result AnswerHeadParser::consume(std::span<const std::byte> bytes) {
    size_t i = 0;
    while (i < bytes.size() && state_ != State::done && state_ != State::bad) {
        if (state_ == State::reason || (state_ == State::fieldValue && field_ == Field::other)) {
            // Text that does not frame the body is not read, only searched for the next
            // control byte: its line end, or a byte that makes the head bad.
            size_t skip = i;
            while (skip < bytes.size() && !http::isControl(static_cast<unsigned char>(bytes[skip]))) ++skip;
            consumed_ += skip - i;
            i = skip;
            if (i == bytes.size()) break;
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
    case BodyFraming::Delimiter::chunked:
    case BodyFraming::Delimiter::chunkedBesideLength: return Body::chunked;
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
    return c == '\r' ? State::lineCr : State::reason;
}

void AnswerHeadParser::startValue() {
    field_ = framing_.startField(fields_.name()) ? Field::framing : Field::other;
    lengthLine_ = field_ == Field::framing && http::equalsIgnoringCase(fields_.name(), "content-length");
    // The line began with the name and its colon.
    if (lengthLine_) lengthLineStart_ = consumed_ - fields_.name().size() - 1;
}

bool AnswerHeadParser::valueByte(unsigned char c) { return field_ == Field::other || framing_.valueByte(c); }

bool AnswerHeadParser::endOfField() {
    if (field_ == Field::other) return true;
    if (lengthLine_) {
        // consumed_ counts the line end.
        if (lengthLinesSeen_ < maxLengthLines) {
            lengthLines_[lengthLineCount_++] = {lengthLineStart_, consumed_ - lengthLineStart_};
        }
        ++lengthLinesSeen_;
    }
    return framing_.endOfField();
}

AnswerHeadParser::State AnswerHeadParser::endOfHead() {
    // Passed on unchanged, an answer with two ends would be read by the client another
    // way than here; chunked beside lengths is read as chunked once their lines are gone.
    switch (framing_.delimiter()) {
    case BodyFraming::Delimiter::ambiguous: return State::bad;
    case BodyFraming::Delimiter::chunkedBesideLength:
        return lengthLinesSeen_ > maxLengthLines ? State::bad : State::done;
    default: return State::done;
    }
}

std::span<const AnswerHeadParser::Line> AnswerHeadParser::lengthLinesToRemove() const {
    if (framing_.delimiter() != BodyFraming::Delimiter::chunkedBesideLength) return {};
    return std::span<const Line>(lengthLines_.data(), lengthLineCount_);
}

}  // namespace vlx
