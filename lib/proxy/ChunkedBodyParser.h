#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/FieldLineLexer.h"

namespace vlx {

// Finds where a chunked body ends: reads each chunk-size line (with its extensions) and
// the trailer section byte by byte, and only counts the chunk data. Every line ends with
// CR LF: a bare LF, which one reader takes as a line end and another does not, is bad,
// and so is a size that is not hexadecimal or does not fit in 63 bits, or anything else
// out of place. It never allocates; reset() makes it
// ready for the next body.
class ChunkedBodyParser {
public:
    enum class Result {
        indeterminate,  // more bytes are needed
        good,           // the body has ended (after its trailer section)
        bad,            // the framing is broken
    };

    // Consumes bytes until the body ends or is found bad; bytes after that point are not
    // looked at.
    Result consume(std::span<const std::byte> bytes);
    void reset() { *this = ChunkedBodyParser(); }

    Result result() const;
    // Bytes looked at so far.
    uint64_t consumed() const { return consumed_; }
    // Bytes from the start of the body whose framing has been checked: every size line
    // up to here was good. The bytes after it (a size line or the trailers being read)
    // are not known to be good yet.
    uint64_t checked() const { return checked_; }

private:
    enum class State {
        sizeStart,
        size,
        sizeSpaces,
        extension,
        sizeCr,
        data,
        dataEnd,
        dataCr,
        fieldStart,
        fieldName,
        fieldValue,
        fieldCr,
        finalCr,
        done,
        bad,
    };

    State step(State state, unsigned char c);
    State endOfSizeLine();

    // Hooks called by the field line lexer: trailer fields are checked, not read.
    friend class FieldLineLexer<0>;
    void startValue() {}
    bool valueByte(unsigned char) { return true; }
    bool endOfField() { return true; }
    State endOfHead() {
        checked_ = consumed_;
        return State::done;
    }

    static constexpr uint64_t maxSize = INT64_MAX;

    State state_ = State::sizeStart;
    uint64_t consumed_ = 0;
    uint64_t checked_ = 0;
    uint64_t size_ = 0;
    uint64_t remaining_ = 0;  // data bytes of this chunk still to come
    FieldLineLexer<0> trailers_;
};

}  // namespace vlx
