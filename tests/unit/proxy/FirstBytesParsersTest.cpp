/*
 * Tests the two parsers that look at the first bytes of a connection. FirstRequestParser reads a
 * client's request head far enough to tell where its request line and head end, whether it is
 * CONNECT, which of the known .pac paths it asks for, and whether it carries a Proxy-Authorization
 * field. StatusLineParser reads only the status code from an answer's first line. feed gives each
 * input whole and then one byte at a time, and both must yield the same outcome.
 */
#include <gtest/gtest.h>

#include <string>

#include "proxy/FirstRequestParser.h"
#include "proxy/StatusLineParser.h"

namespace vlx {
namespace {

std::span<const std::byte> bytes(const std::string& s) {
    return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Feeds input whole, or one byte at a time.
template <class Parser>
void feed(Parser& parser, const std::string& input, bool byteWise) {
    if (!byteWise) {
        parser.consume(bytes(input));
        return;
    }
    // Each byte arrives as its own one-byte span of the same string.
    for (size_t i = 0; i < input.size(); ++i) parser.consume(bytes(input).subspan(i, 1));
}

using Result = FirstRequestParser::Result;
using Pac = FirstRequestParser::PacPath;

struct HeadCase {
    const char* name;
    std::string input;
    Result result;
    // requestLineEnd and headEnd are offsets just past the CR LF that ends the request line and
    // the blank line; each stays 0 until reached. For example, plain ends its line at 29 and its
    // head at 29 + 14 + 2 = 45, before the body.
    size_t requestLineEnd;
    size_t headEnd;
    bool isConnect;
    Pac pac;
    bool hasProxyAuthorization;
};

// Lets failure messages print a case by its name instead of its raw bytes.
void PrintTo(const HeadCase& c, std::ostream* os) { *os << c.name; }

class FirstRequestParserCases : public ::testing::TestWithParam<HeadCase> {};

TEST_P(FirstRequestParserCases, ReadsWhatTheProxyNeeds) {
    const auto& c = GetParam();
    // Whole, and one byte at a time: the outcome must not depend on how bytes arrive.
    for (bool byteWise : {false, true}) {
        FirstRequestParser parser;
        feed(parser, c.input, byteWise);
        SCOPED_TRACE(byteWise ? "byte-wise" : "whole");
        EXPECT_EQ(parser.result(), c.result);
        EXPECT_EQ(parser.requestLineEnd(), c.requestLineEnd);
        EXPECT_EQ(parser.headEnd(), c.headEnd);
        EXPECT_EQ(parser.isConnect(), c.isConnect);
        EXPECT_EQ(parser.pacPath(), c.pac);
        EXPECT_EQ(parser.hasProxyAuthorization(), c.hasProxyAuthorization);
    }
}

const std::string get = "GET http://a.test/ HTTP/1.1\r\n";  // 29 bytes

INSTANTIATE_TEST_SUITE_P(
    Heads, FirstRequestParserCases,
    ::testing::Values(
        HeadCase{"plain", get + "Host: a.test\r\n\r\nbody", Result::good, 29, 45, false, Pac::none, false},
        HeadCase{"lineOnly", get, Result::indeterminate, 29, 0, false, Pac::none, false},
        HeadCase{"partialLine", "GET http://a.t", Result::indeterminate, 0, 0, false, Pac::none, false},
        HeadCase{"credentials", get + "Proxy-Authorization: Basic eA==\r\n\r\n", Result::good, 29, 64, false, Pac::none,
                 true},
        HeadCase{"credentialsLowerCase", get + "proxy-authorization: Basic eA==\r\n\r\n", Result::good, 29, 64, false,
                 Pac::none, false},
        HeadCase{"credentialsNameInValue", get + "X-Note: Proxy-Authorization:\r\n\r\n", Result::good, 29, 61, false,
                 Pac::none, false},
        HeadCase{"connect", "CONNECT a.test:443 HTTP/1.1\r\n\r\nTLS", Result::good, 29, 31, true, Pac::none, false},
        HeadCase{"connectWithoutVersion", "CONNECT a.test:443\r\n\r\n", Result::good, 20, 22, true, Pac::none, false},
        HeadCase{"connectWithoutTarget", "CONNECT\r\n\r\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"pacMain", "GET /vlx.pac HTTP/1.1\r\n", Result::indeterminate, 23, 0, false, Pac::main, false},
        HeadCase{"pacWithQuery", "GET /vlx.pac?x=1 HTTP/1.1\r\n", Result::indeterminate, 27, 0, false, Pac::main,
                 false},
        HeadCase{"pacLocal", "GET /vlxLocal.pac HTTP/1.1\r\n\r\n", Result::good, 28, 30, false, Pac::local, false},
        HeadCase{"pacExternal", "GET /vlxExternal.pac HTTP/1.1\r\n", Result::indeterminate, 31, 0, false,
                 Pac::external, false},
        HeadCase{"pacByHead", "HEAD /vlx.pac HTTP/1.1\r\n", Result::indeterminate, 24, 0, false, Pac::none, false},
        HeadCase{"pacInBody", "POST http://a.test/ HTTP/1.1\r\n\r\nGET /vlx.pac HTTP/1.1\r\n", Result::good, 30, 32,
                 false, Pac::none, false},
        HeadCase{"socksGreeting", std::string("\x05\x01\x00", 3), Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"tlsHello", std::string("\x16\x03\x01\x02\x00", 5), Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"bareLineFeed", "GET / HTTP/1.1\nHost: a\n\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"bareLineFeedInHeaders", get + "Host: a\n\n", Result::bad, 29, 0, false, Pac::none, false},
        HeadCase{"leadingSpace", " GET / HTTP/1.1\r\n", Result::bad, 0, 0, false, Pac::none, false},
        HeadCase{"nulInTarget", std::string("GET /a\0b HTTP/1.1\r\n", 19), Result::bad, 0, 0, false, Pac::none,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FirstRequestParser, StopsAtTheEndOfTheHead) {
    FirstRequestParser parser;
    std::string input = "GET / HTTP/1.1\r\n\r\nGARBAGE\x01\x02";
    EXPECT_EQ(parser.consume(bytes(input)), Result::good);
    // 18 = 16 bytes of request line + 2 for the blank line; the garbage after it is never read.
    EXPECT_EQ(parser.consumed(), 18u);
    // Once good, further input is ignored and the result stays good.
    EXPECT_EQ(parser.consume(bytes("more")), Result::good);
    EXPECT_EQ(parser.consumed(), 18u);
}

struct StatusCase {
    std::string input;
    StatusLineParser::Result result;
    int code;
};

TEST(StatusLineParser, ReadsTheStatusCodeFromTheStatusLineOnly) {
    using R = StatusLineParser::Result;
    // The version must be upper-case HTTP/1.x, then at least one space and exactly three digits; a
    // missing reason is fine. Only the first line is read, so a later field holding 200 does not
    // change 403.
    const StatusCase cases[] = {
        {"HTTP/1.1 200 Connection established\r\n\r\n", R::good, 200},
        {"HTTP/1.0 200\r\n", R::good, 200},
        {"HTTP/1.1 204 No Content\r\n", R::good, 204},
        {"HTTP/1.1 407 Proxy Authentication Required\r\n", R::good, 407},
        {"HTTP/1.1 403 Forbidden\r\nX-Note: 200\r\n\r\n", R::good, 403},
        {"HTTP/1.1  200 OK\r\n", R::good, 200},
        {"HTTP/1.1 20", R::indeterminate, 0},
        {"HT", R::indeterminate, 0},
        {"HTTP/1.1 2000 OK\r\n", R::bad, 0},
        {"HTTP/1.1 OK 200\r\n", R::bad, 0},
        {"HTTP/2 200\r\n", R::bad, 0},
        {"HTTP/1.1200 OK\r\n", R::bad, 0},
        {"SSH-2.0-OpenSSH\r\n", R::bad, 0},
        {"http/1.1 200 OK\r\n", R::bad, 0},
    };
    for (const auto& c : cases) {
        for (bool byteWise : {false, true}) {
            StatusLineParser parser;
            feed(parser, c.input, byteWise);
            EXPECT_EQ(parser.result(), c.result) << c.input;
            // The code is compared only for good lines; otherwise the case's code is a
            // placeholder.
            if (c.result == R::good) {
                EXPECT_EQ(parser.statusCode(), c.code) << c.input;
            }
        }
    }
}

} // namespace
} // namespace vlx
