/*
 * Runs a byte-level state machine over the chunk-size lines and the trailer section, and skips
 * chunk data in bulk by counting down remaining_. consumed_ counts every byte seen. checked_
 * catches up with it at each size line's end, across data and at the trailers' end. The trailer
 * states go to the shared field line lexer, which calls back into this parser.
 */
#include "proxy/ChunkedBodyParser.h"

#include <algorithm>

#include "proxy/HttpSyntax.h"

namespace vlx {

ChunkedBodyParser::Result ChunkedBodyParser::consume(std::span<const std::byte> bytes) {
    size_t i = 0;
    while (i < bytes.size() && state_ != State::done && state_ != State::bad) {
        if (state_ == State::data) {
            // Chunk data is counted, never looked at.
            const uint64_t take = std::min<uint64_t>(remaining_, bytes.size() - i);
            remaining_ -= take;
            consumed_ += take;
            i += static_cast<size_t>(take);
            // Data needs no check, so checked_ keeps pace with it.
            checked_ = consumed_;
            if (remaining_ == 0) state_ = State::dataEnd;
            continue;
        }
        // Counted before step, so that endOfSizeLine sees the line end included: for "5\r\n",
        // checked_ becomes 3.
        ++consumed_;
        state_ = step(state_, static_cast<unsigned char>(bytes[i++]));
    }
    return result();
}

ChunkedBodyParser::Result ChunkedBodyParser::result() const {
    if (state_ == State::done) return Result::good;
    if (state_ == State::bad) return Result::bad;
    return Result::indeterminate;
}

ChunkedBodyParser::State ChunkedBodyParser::step(State state, unsigned char c) {
    switch (state) {
    case State::sizeStart:
    case State::size: {
        const int digit = http::hexValue(c);
        if (digit >= 0) {
            // Overflow check before shifting in the hex digit, which keeps size_ at most maxSize.
            if (size_ > (maxSize - static_cast<uint64_t>(digit)) / 16) return State::bad;
            size_ = size_ * 16 + static_cast<uint64_t>(digit);
            return State::size;
        }
        if (state == State::sizeStart) return State::bad;
        // "5 ;x" is taken, but "5 \r\n" is bad, since sizeSpaces takes only a semicolon after the
        // spaces.
        if (http::isWhitespace(c)) return State::sizeSpaces;
        if (c == ';') return State::extension;
        return c == '\r' ? State::sizeCr : State::bad;
    }
    case State::sizeSpaces:
        // White space after the size only before an extension.
        if (http::isWhitespace(c)) return state;
        return c == ';' ? State::extension : State::bad;
    case State::extension:
        if (c == '\r') return State::sizeCr;
        // Extension bytes are not parsed; only a control byte makes the line bad.
        return http::isControl(c) ? State::bad : state;
    case State::sizeCr: return c == '\n' ? endOfSizeLine() : State::bad;
    case State::dataEnd: return c == '\r' ? State::dataCr : State::bad;
    case State::dataCr: return c == '\n' ? State::sizeStart : State::bad;
    case State::fieldStart:
    case State::fieldValue:
    case State::fieldName:
    case State::fieldCr:
    case State::finalCr: return trailers_.step(state, c, *this);
    case State::data:
    case State::done:
    case State::bad: return state;
    }
    return State::bad;
}

ChunkedBodyParser::State ChunkedBodyParser::endOfSizeLine() {
    checked_ = consumed_;
    if (size_ == 0) return State::fieldStart;  // the last chunk: trailers follow
    remaining_ = size_;
    // size_ starts over for the next size line.
    size_ = 0;
    return State::data;
}

}  // namespace vlx
