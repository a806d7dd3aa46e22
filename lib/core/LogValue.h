#pragma once

#include <string>
#include <string_view>

namespace vlx::logValue {

// text with every character the log reader splits lines at (CR, LF, VT, FF, NEL, LS, PS)
// written as a visible escape such as "\n": a value from the network or the settings can
// then never start a log line of its own.
std::string oneLine(std::string_view text);

// A parser's or library's error text as it may be logged, on one line. JSON parsers end
// their message with the input they had read ("; last read: '\"S3cr'", "number overflow
// parsing '1e999'"), which may be a piece of a password: from there on the text is left
// out and "[input not logged]" marks the cut.
std::string parserError(std::string_view text);

// address without the "user:password@" before its host, the rest as it stands; the
// scheme may be missing, as in a proxy written "user:password@host:3128".
std::string withoutUserInfo(std::string_view address);

// A web address as it may be logged, on one line: scheme, host, port and path stay; a user
// name and password are dropped, and a query or fragment (where signed addresses carry their
// keys) becomes "?<redacted>". Text without "scheme://" is no address: "<redacted>".
std::string address(std::string_view url);

}  // namespace vlx::logValue
