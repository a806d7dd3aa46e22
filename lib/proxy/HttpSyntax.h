#pragma once

#include <string_view>

namespace vlx::http {

// Character classes of HTTP/1.1 message syntax, shared by the request parsers.

// A byte of a token (method, field name, transfer coding).
constexpr bool isTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') return true;
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
    switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~': return true;
    default: return false;
    }
}

// A control byte that may not stand in a request line or field value (tab may).
constexpr bool isControl(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

constexpr bool isWhitespace(unsigned char c) { return c == ' ' || c == '\t'; }

// The value of a hexadecimal digit, or -1.
constexpr int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') return (c | 0x20) - 'a' + 10;
    return -1;
}

constexpr char lower(unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c); }

// Field names and methods compared without regard to letter case; text is as received.
constexpr bool equalsIgnoringCase(std::string_view text, std::string_view lowerCaseText) {
    if (text.size() != lowerCaseText.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lower(static_cast<unsigned char>(text[i])) != lowerCaseText[i]) return false;
    }
    return true;
}

}  // namespace vlx::http
