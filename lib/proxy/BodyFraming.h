#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vlx {

// Reads the two fields that say where a message's body ends, Content-Length and
// Transfer-Encoding, with one grammar for requests and answers, so that both directions
// agree on every message's end. Its owner, a head parser, hands it each field's name and
// then the field's value byte by byte. A value this grammar does not take (a length that
// is not a plain decimal number or a list of them, a coding list that is not tokens and
// parameters) makes the head bad. Lengths given more than once, in repeated fields or in
// one list, are one length when they are all the same. It never allocates.
class BodyFraming {
public:
    enum class Delimiter {
        none,        // neither field: no body for a request, until close for an answer
        length,      // Content-Length (repeated only with the same value)
        chunked,     // Transfer-Encoding whose last and only chunked coding is chunked
        notChunked,  // Transfer-Encoding whose last coding is not chunked
        // chunked beside Content-Length (one length): chunked wins where the length field
        // is removed, as an answer's is; a request with both is refused
        chunkedBesideLength,
        ambiguous,  // lengths that differ, both fields otherwise, or chunked applied twice
    };

    // At a field's colon: true when the field is one of the two (its value follows).
    bool startField(std::string_view name);
    // A byte of that field's value; false when the value is not one this grammar takes.
    bool valueByte(unsigned char c);
    // At the value's line end; false when the value is not one this grammar takes.
    bool endOfField();

    Delimiter delimiter() const;
    uint64_t contentLength() const { return contentLength_; }
    bool hasTransferEncoding() const { return hasTransferEncoding_; }

private:
    enum class Field : uint8_t { contentLength, transferEncoding };
    enum class Coding : uint8_t { before, token, after, parameters };

    bool lengthByte(unsigned char c);
    // The end of one length in a list; false when there was none.
    bool endOfLength();
    bool codingByte(unsigned char c);
    void endOfCoding();

    Field field_ = Field::contentLength;
    uint64_t value_ = 0;
    bool digits_ = false;
    bool valueDone_ = false;  // white space after the digits
    bool lengthsDiffer_ = false;
    Coding coding_ = Coding::before;
    size_t codingMatch_ = 0;  // letters of "chunked" matched in this coding
    bool codingIsChunked_ = false;

    bool hasLength_ = false;
    uint64_t contentLength_ = 0;
    bool hasTransferEncoding_ = false;
    size_t chunkedCodings_ = 0;
    bool lastCodingChunked_ = false;
};

}  // namespace vlx
