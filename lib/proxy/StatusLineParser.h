#pragma once

#include <cstddef>
#include <span>

namespace vlx {

// Reads the start of the remote proxy's first answer, byte by byte, up to its status
// code: "HTTP/1." and a digit, spaces, three digits from 100 to 599, then a space or the
// CR of the line end.
class StatusLineParser {
public:
    enum class Result { indeterminate, good, bad };

    // Consumes bytes until the status code is known or a byte does not fit.
    Result consume(std::span<const std::byte> bytes);
    Result result() const { return result_; }
    // The status code once the result is good.
    int statusCode() const { return code_; }

private:
    Result step(unsigned char c);

    Result result_ = Result::indeterminate;
    size_t position_ = 0;  // bytes of "HTTP/1.x" matched, then 8 while spaces follow
    int digits_ = 0;
    int code_ = 0;
};

}  // namespace vlx
