/*
 * Matches the start of a status line one byte at a time and keeps the first good or bad verdict;
 * bytes after a verdict are ignored.
 */
#include "proxy/StatusLineParser.h"

#include <string_view>

namespace vlx {

namespace {
constexpr std::string_view prefix = "HTTP/1.";
}

StatusLineParser::Result StatusLineParser::consume(std::span<const std::byte> bytes) {
    for (std::byte b : bytes) {
        if (result_ != Result::indeterminate) break;
        result_ = step(static_cast<unsigned char>(b));
    }
    return result_;
}

// For "HTTP/1.1 200 ", the seven prefix bytes and the digit bring position_ to 8, the space makes
// it 9, the digits build 2, 20, 200, and the closing space returns good.
StatusLineParser::Result StatusLineParser::step(unsigned char c) {
    if (position_ < prefix.size()) {
        return static_cast<char>(c) == prefix[position_++] ? Result::indeterminate : Result::bad;
    }
    if (position_ == prefix.size()) {  // the minor version digit
        ++position_;
        return c >= '0' && c <= '9' ? Result::indeterminate : Result::bad;
    }
    // Any run of spaces is taken before the first code digit; a digit right after the version is
    // caught below while position_ is still 8.
    if (digits_ == 0 && c == ' ') {
        ++position_;
        return Result::indeterminate;
    }
    if (position_ == prefix.size() + 1) return Result::bad;  // no space after the version
    if (digits_ < 3) {
        if (c < '0' || c > '9') return Result::bad;
        code_ = code_ * 10 + (c - '0');
        ++digits_;
        return Result::indeterminate;
    }
    // Codes outside 100-599 have no class a client knows how to frame.
    if (code_ < 100 || code_ > 599) return Result::bad;
    return c == ' ' || c == '\r' ? Result::good : Result::bad;
}

}  // namespace vlx
