/*
 * Folds each framing field's value into a few flags as its bytes arrive, so that delimiter() can
 * judge the whole head at its end. A Content-Length value goes digit by digit into value_, and
 * each comma or line end closes one length and compares it with the ones before. A
 * Transfer-Encoding value goes through a small per-coding state machine that matches "chunked"
 * letter by letter. Totals such as hasLength_ and chunkedCodings_ add up across fields, while
 * value_ and the coding state start over with each field.
 */
#include "proxy/BodyFraming.h"

#include <cstdint>

#include "proxy/HttpSyntax.h"

namespace vlx {

namespace {

constexpr std::string_view chunked = "chunked";
// Lengths above INT64_MAX, 2^63 - 1, are bad.
constexpr uint64_t maxLength = INT64_MAX;

}  // namespace

bool BodyFraming::startField(std::string_view name) {
    if (http::equalsIgnoringCase(name, "content-length")) {
        field_ = Field::contentLength;
        value_ = 0;
        digits_ = false;
        valueDone_ = false;
        return true;
    }
    if (http::equalsIgnoringCase(name, "transfer-encoding")) {
        field_ = Field::transferEncoding;
        hasTransferEncoding_ = true;
        coding_ = Coding::before;
        return true;
    }
    return false;
}

bool BodyFraming::valueByte(unsigned char c) {
    return field_ == Field::contentLength ? lengthByte(c) : codingByte(c);
}

bool BodyFraming::lengthByte(unsigned char c) {
    if (http::isWhitespace(c)) {
        // White space inside the digits ends the number: in "1 2" the second digit comes after
        // valueDone_ and is refused.
        if (digits_) valueDone_ = true;
        return true;
    }
    if (c == ',') return endOfLength();
    // Only plain decimal numbers: no sign, nothing after one but a comma.
    if (c < '0' || c > '9' || valueDone_) return false;
    const uint64_t digit = c - '0';
    // Overflow check before multiplying: with digit 8, value_ 922337203685477580 exceeds
    // (9223372036854775807 - 8) / 10 = 922337203685477579 and is refused, while digit 7 passes and
    // gives exactly maxLength.
    if (value_ > (maxLength - digit) / 10) return false;
    value_ = value_ * 10 + digit;
    digits_ = true;
    return true;
}

bool BodyFraming::codingByte(unsigned char c) {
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
            // Case-insensitive match; a longer token such as "chunkedx" fails here once all seven
            // letters are matched.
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
        // Parameter bytes are skipped up to the next comma.
        if (c == ',') endOfCoding();
        return true;
    }
    return false;
}

void BodyFraming::endOfCoding() {
    // A token that only starts like "chunked", such as "chunk", matched fewer than seven letters
    // and is not chunked.
    lastCodingChunked_ = codingIsChunked_ && codingMatch_ == chunked.size();
    if (lastCodingChunked_) ++chunkedCodings_;
    coding_ = Coding::before;
}

bool BodyFraming::endOfField() {
    if (field_ == Field::transferEncoding) {
        // A last coding with no comma behind it ends here, so "gzip, chunked" leaves
        // lastCodingChunked_ true and "chunked, gzip" leaves it false.
        if (coding_ != Coding::before) endOfCoding();
        return true;
    }
    return endOfLength();
}

bool BodyFraming::endOfLength() {
    // No empty list elements: "5," or ", 5" is no length a reader agrees on.
    if (!digits_) return false;
    // Each length is compared with the previous one: "5, 5" stays one length, and "5, 6" marks
    // them as differing.
    if (hasLength_ && contentLength_ != value_) lengthsDiffer_ = true;
    hasLength_ = true;
    contentLength_ = value_;
    value_ = 0;
    digits_ = false;
    valueDone_ = false;
    return true;
}

BodyFraming::Delimiter BodyFraming::delimiter() const {
    // Each of these lets one reader find another end than the next: a recipient that
    // passes the bytes on unchanged must not take them.
    if (lengthsDiffer_ || chunkedCodings_ > 1) return Delimiter::ambiguous;
    if (hasTransferEncoding_ && hasLength_) {
        return lastCodingChunked_ ? Delimiter::chunkedBesideLength : Delimiter::ambiguous;
    }
    if (hasTransferEncoding_) return lastCodingChunked_ ? Delimiter::chunked : Delimiter::notChunked;
    return hasLength_ ? Delimiter::length : Delimiter::none;
}

}  // namespace vlx
