#include <gtest/gtest.h>

#include <string>

#include "core/LogValue.h"

namespace vlx {
namespace {

TEST(LogValue, EveryLineBreakTheReaderSplitsAtIsEscaped) {
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"bob\r\n2026-01-01 00:00:00 GMT+0: status: ok (1)", "bob\\r\\n2026-01-01 00:00:00 GMT+0: status: ok (1)"},
        {"a\vb\fc", "a\\vb\\fc"},
        {"next\xC2\x85line", "next\\u0085line"},
        {"line\xE2\x80\xA8sep\xE2\x80\xA9para", "line\\u2028sep\\u2029para"},
        // Other characters of the same lead bytes stay as they are.
        {"caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0", "caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0"},
        {"tail\xC2", "tail\xC2"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logValue::oneLine(c.value), c.logged) << c.value;
}

TEST(LogValue, AParserErrorKeepsItsCauseButNotTheInputItQuotes) {
    const struct {
        std::string text;
        std::string logged;
    } cases[] = {
        {"[json.exception.parse_error.101] parse error at line 1, column 48: syntax error while parsing value - "
         "invalid string: missing closing quote; last read: '\"S3cretPw-'",
         "[json.exception.parse_error.101] parse error at line 1, column 48: syntax error while parsing value - "
         "invalid string: missing closing quote [input not logged]"},
        // A quote inside the input cannot end the cut early.
        {"parse error - invalid literal; last read: 'x'; expected 'pw'; expected '}'",
         "parse error - invalid literal [input not logged]"},
        {"[json.exception.out_of_range.406] number overflow parsing '1e999'",
         "[json.exception.out_of_range.406] number overflow [input not logged]"},
        {"syntax error while parsing object - unexpected end of input; expected '}'",
         "syntax error while parsing object - unexpected end of input; expected '}'"},
        {"two\nlines; last read: 'pw'", "two\\nlines [input not logged]"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logValue::parserError(c.text), c.logged) << c.text;
}

TEST(LogValue, AnAddressLosesItsUserInformationAndQuery) {
    const struct {
        std::string url;
        std::string logged;
    } cases[] = {
        {"https://downloads.example/vlx-update-12.zip", "https://downloads.example/vlx-update-12.zip"},
        {"https://user:S3cret@downloads.example:8443/a/b.zip", "https://downloads.example:8443/a/b.zip"},
        {"https://downloads.example/b.zip?X-Signature=abc&exp=1#part", "https://downloads.example/b.zip?<redacted>"},
        {"https://a:b@c@host?sig=1", "https://host?<redacted>"},
        {"https://host#frag", "https://host?<redacted>"},
        {"file:///etc/passwd", "file:///etc/passwd"},
        {"https://ho\r\nst/x", "https://ho\\r\\nst/x"},
        {"user:S3cret pasted alone", "<redacted>"},
        {"://host", "<redacted>"},
        {"", "<redacted>"},
    };
    for (const auto& c : cases) EXPECT_EQ(logValue::address(c.url), c.logged) << c.url;
}

TEST(LogValue, UserInformationIsDroppedFromTheHostOnly) {
    const struct {
        std::string address;
        std::string shown;
    } cases[] = {
        {"http://user:S3cret@proxy.example:3128", "http://proxy.example:3128"},
        {"user:S3cret@proxy.example:3128", "proxy.example:3128"},
        {"proxy.example:3128", "proxy.example:3128"},
        {"https://host/path@v2?to=a@b", "https://host/path@v2?to=a@b"},
        {"https://a:b@c@host/x@y", "https://host/x@y"},
    };
    for (const auto& c : cases) EXPECT_EQ(logValue::withoutUserInfo(c.address), c.shown) << c.address;
}

}  // namespace
}  // namespace vlx
