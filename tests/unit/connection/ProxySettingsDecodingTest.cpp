#include <gtest/gtest.h>

#include <string>

#include "connection/VantrelFetcher.h"

namespace vlx {
namespace {

using ProxySettings = VantrelFetcher::ProxySettings;
using Kind = VantrelFetcher::DecodingError::Kind;

TEST(ProxySettingsDecoding, EmptyObjectGivesEmptyFieldsAndADefaultMessage) {
    auto settings = ProxySettings::fromJson("{}");
    EXPECT_EQ(settings.userprofile, "");
    EXPECT_EQ(settings.server, "");
    EXPECT_EQ(settings.server_port, 0);
    EXPECT_EQ(settings.server_password, "");
    EXPECT_FALSE(settings.wayname.has_value());
    EXPECT_EQ(settings.message.type, StatusMessageType{0});
    EXPECT_EQ(settings.message.text, "");
}

TEST(ProxySettingsDecoding, ReadsEveryFieldAndIgnoresUnknownKeys) {
    auto settings = ProxySettings::fromJson(R"({
        "userprofile": "alice", "server": "proxy.example.net", "server_port": 3128,
        "server_password": "s3cret", "wayname": "Frankfurt", "extra": [1, 2],
        "message": {"type": 2, "text": "Expires in 3 days", "colour": "red"}})");
    EXPECT_EQ(settings.userprofile, "alice");
    EXPECT_EQ(settings.server, "proxy.example.net");
    EXPECT_EQ(settings.server_port, 3128);
    EXPECT_EQ(settings.server_password, "s3cret");
    EXPECT_EQ(settings.wayname, "Frankfurt");
    EXPECT_EQ(settings.message.type, StatusMessageType::expiresSoon);
    EXPECT_EQ(settings.message.text, "Expires in 3 days");
}

TEST(ProxySettingsDecoding, NullValuesReadAsEmpty) {
    auto settings = ProxySettings::fromJson(
        R"({"userprofile": null, "server": null, "server_password": null, "wayname": null, "message": null})");
    EXPECT_EQ(settings.userprofile, "");
    EXPECT_EQ(settings.server, "");
    EXPECT_EQ(settings.server_password, "");
    EXPECT_FALSE(settings.wayname.has_value());
    EXPECT_EQ(settings.message.type, StatusMessageType{0});
    EXPECT_EQ(settings.message.text, "");

    auto partial = ProxySettings::fromJson(R"({"message": {"type": null, "text": null}})");
    EXPECT_EQ(partial.message.type, StatusMessageType{0});
    EXPECT_EQ(partial.message.text, "");
}

struct PortCase {
    const char* json;  // the value of "server_port"; nullptr: the key is missing
    std::int64_t expected;
};

TEST(ProxySettingsDecoding, PortIsReadLenientlyAndNeverFailsTheReply) {
    const PortCase cases[] = {
        {R"("8080")", 8080},
        {"8080", 8080},
        {R"("+8080")", 8080},
        {R"("-17")", -17},
        {"8080.0", 8080},
        {"-1", -1},
        {"70000", 70000},
        {R"("80a")", 0},
        {R"(" 8080")", 0},
        {R"("8080 ")", 0},
        {R"("")", 0},
        {R"("+")", 0},
        {R"("+-80")", 0},
        {R"("99999999999999999999")", 0},
        {"99999999999999999999", 0},
        {"true", 0},
        {"null", 0},
        {"8080.5", 0},
        {"1e300", 0},
        {"[8080]", 0},
        {R"({"port": 8080})", 0},
        {nullptr, 0},
    };
    for (const auto& c : cases) {
        const std::string body = c.json ? std::string(R"({"server_port": )") + c.json + "}" : std::string("{}");
        SCOPED_TRACE(body);
        EXPECT_EQ(ProxySettings::fromJson(body).server_port, c.expected);
    }
}

struct FailureCase {
    const char* what;
    std::string body;
    Kind kind;
    std::string typeName;
};

TEST(ProxySettingsDecoding, WrongTypesAndNonJsonFailTheWholeReply) {
    const std::string deep = std::string(200'000, '[') + std::string(200'000, ']');
    const FailureCase cases[] = {
        {"profile as a number", R"({"userprofile": 12})", Kind::typeMismatch, "std::string"},
        {"server as an object", R"({"server": {}})", Kind::typeMismatch, "std::string"},
        {"password as a boolean", R"({"server_password": false})", Kind::typeMismatch, "std::string"},
        {"route name as a number", R"({"wayname": 5})", Kind::typeMismatch, "std::string"},
        {"message as a string", R"({"message": "hello"})", Kind::typeMismatch, "VantrelFetcher::Message"},
        {"message type as a numeric string", R"({"message": {"type": "2"}})", Kind::typeMismatch, "std::int64_t"},
        {"message type as a boolean", R"({"message": {"type": true}})", Kind::typeMismatch, "std::int64_t"},
        {"message type with a fraction", R"({"message": {"type": 2.5}})", Kind::typeMismatch, "std::int64_t"},
        {"message text as a number", R"({"message": {"text": 3}})", Kind::typeMismatch, "std::string"},
        {"top-level array", "[1, 2]", Kind::typeMismatch, "VantrelFetcher::ProxySettings"},
        {"top-level string", R"("text")", Kind::typeMismatch, "VantrelFetcher::ProxySettings"},
        {"deeply nested arrays", deep, Kind::typeMismatch, "VantrelFetcher::ProxySettings"},
        {"empty body", "", Kind::dataCorrupted, "VantrelFetcher::ProxySettings"},
        {"HTML", "<html>busy</html>", Kind::dataCorrupted, "VantrelFetcher::ProxySettings"},
        {"cut-off object", R"({"server": "a")", Kind::dataCorrupted, "VantrelFetcher::ProxySettings"},
        {"two values", "{} {}", Kind::dataCorrupted, "VantrelFetcher::ProxySettings"},
        {"number too large for a double", R"({"server_port": 1e400})", Kind::dataCorrupted,
         "VantrelFetcher::ProxySettings"},
        {"ill-formed UTF-8", "{\"server\": \"a\xff\"}", Kind::dataCorrupted, "VantrelFetcher::ProxySettings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            ProxySettings::fromJson(c.body);
            ADD_FAILURE() << "decoded";
        } catch (const VantrelFetcher::DecodingError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            EXPECT_EQ(e.typeName(), c.typeName);
            EXPECT_STRNE(e.what(), "");
        }
    }
}

// The parser quotes the text it read last; in a reply cut short or garbled that is the
// password, and the error travels on to callers that may log or show it.
TEST(ProxySettingsDecoding, AParserErrorNeverHoldsTheReply) {
    const std::string secret = "Pw-7f3kq9Zx";
    const std::string bodies[] = {
        R"({"server": "proxy.example", "server_password": ")" + secret,
        R"({"server_password": ")" + secret + R"(\q"})",
        R"({"server_password": ")" + secret + "\xff\"}",
        R"({"server_password": )" + secret + "}",
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body);
        try {
            ProxySettings::fromJson(body);
            ADD_FAILURE() << "decoded";
        } catch (const VantrelFetcher::DecodingError& e) {
            EXPECT_EQ(e.kind(), Kind::dataCorrupted);
            const std::string text = e.what();
            EXPECT_EQ(text.find("Pw-7f3"), std::string::npos) << text;
            EXPECT_NE(text.find("[input not logged]"), std::string::npos) << text;
        }
    }
}

}  // namespace
}  // namespace vlx
