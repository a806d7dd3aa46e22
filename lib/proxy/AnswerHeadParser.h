#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/BodyFraming.h"
#include "proxy/FieldLineLexer.h"
#include "proxy/StatusLineParser.h"

namespace vlx {

// Reads the head of one answer from the remote, byte by byte, as far as framing needs
// it: the status code, how the body is delimited (read by BodyFraming, as for requests),
// and where the head ends. Lines end with CR LF only (see FieldLineLexer); the reason phrase and
// the values of other fields are only searched for their line end and for control bytes
// (a NUL or a CR that ends no line, which readers take differently, makes the head bad).
// A head whose body could end in two places (see BodyFraming) or with a folded line is
// bad. Chunked beside Content-Length is chunked: the length fields' lines are noted, to
// be removed before the head goes on. It never allocates and never copies; reset() makes
// it ready for the next answer.
class AnswerHeadParser {
public:
    enum class Result { indeterminate, good, bad };
    // How the body is delimited by the head alone (the status code and the request's
    // method may still say there is none).
    enum class Body { length, chunked, untilClose };
    // A line of the head: its offset from the head's first byte and its length with its
    // line end.
    struct Line {
        size_t offset = 0;
        size_t length = 0;
    };
    // The most Content-Length lines noted beside chunked; a head with more is bad.
    static constexpr size_t maxLengthLines = 4;

    // Consumes bytes until the head is complete or found bad; later bytes are not looked at.
    Result consume(std::span<const std::byte> bytes);
    void reset() { *this = AnswerHeadParser(); }

    Result result() const;
    // Bytes looked at so far (the whole head with its empty line once good).
    size_t consumed() const { return consumed_; }
    int statusCode() const { return status_.statusCode(); }
    Body body() const;
    uint64_t contentLength() const { return framing_.contentLength(); }
    // Once good: the Content-Length lines to remove, as chunked framing stands beside
    // them (none otherwise), in order.
    std::span<const Line> lengthLinesToRemove() const;

private:
    enum class State { status, reason, lineCr, fieldStart, fieldName, fieldValue, fieldCr, finalCr, done, bad };
    enum class Field { other, framing };

    State step(State state, unsigned char c);
    State afterStatus(unsigned char c);

    // Hooks called by the field line lexer.
    static constexpr size_t keptName = 17;  // "transfer-encoding"
    friend class FieldLineLexer<keptName>;
    void startValue();
    bool valueByte(unsigned char c);
    bool endOfField();
    State endOfHead();

    State state_ = State::status;
    StatusLineParser status_;
    size_t consumed_ = 0;
    FieldLineLexer<keptName> fields_;
    Field field_ = Field::other;
    BodyFraming framing_;
    std::array<Line, maxLengthLines> lengthLines_{};
    size_t lengthLineCount_ = 0;
    size_t lengthLinesSeen_ = 0;
    bool lengthLine_ = false;  // the field being read is Content-Length
    size_t lengthLineStart_ = 0;
};

}  // namespace vlx
