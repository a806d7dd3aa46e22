/*
 * Tests how UpdateCheck::read turns an HTTP response into either an offer or one failure line.
 * Transfer errors and non-200 statuses are mapped to fixed messages. The body must then be a JSON
 * object whose targetBuild fits a 64-bit integer and whose downloadUrl and shasum are strings. The
 * remaining tests show that failure text stays on a single line and never quotes a cut-off body.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/SecretPieces.h"
#include "update/UpdateCheck.h"

namespace vlx {
namespace {

// Builds a finished transfer carrying an HTTP status and body.
HttpResponse reply(long status, std::string body) {
    HttpResponse response;
    response.completed = true;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// Builds a transfer that never completed and has only error text, which read judges by its
// wording.
HttpResponse failedTransfer(std::string error) {
    HttpResponse response;
    response.error = std::move(error);
    return response;
}

// Error texts about a connect time-out or a slow transfer both read as "Update request timed
// out."; any other error is prefixed with "Update exception: ", with newlines shown as
// backslash-n. A targetBuild of 12.0 counts as 12. The value 9223372036854775808 is one past the
// largest int64, and 1e300 is a float out of that range, so both count as missing fields.
TEST(UpdateCheck, ReadsTheOfferOrSaysWhyThereIsNone) {
    struct Case {
        const char* name;
        HttpResponse response;
        std::optional<std::int64_t> latestVersion;  // none: no offer
        std::string failure;
    } cases[] = {
        {"offer", reply(200, R"({"targetBuild":12,"downloadUrl":"https://d/u.zip","shasum":"ab","x":1})"), 12, ""},
        {"whole float", reply(200, R"({"targetBuild":12.0,"downloadUrl":"u","shasum":"s"})"), 12, ""},
        {"negative build", reply(200, R"({"targetBuild":-3,"downloadUrl":"u","shasum":"s"})"), -3, ""},
        {"connect time-out", failedTransfer("Connection timed out after 30001 milliseconds"), std::nullopt,
         "Update request timed out."},
        {"idle time-out", failedTransfer("Operation too slow. Less than 1 bytes/sec transferred"), std::nullopt,
         "Update request timed out."},
        {"refused", failedTransfer("Could not connect to server"), std::nullopt,
         "Update exception: Could not connect to server"},
        {"error text on two lines", failedTransfer("bad\nthing"), std::nullopt, "Update exception: bad\\nthing"},
        {"status 404", reply(404, "{}"), std::nullopt, "Can't check updates"},
        {"array", reply(200, "[]"), std::nullopt, "Can't read json"},
        {"bare string", reply(200, R"("12")"), std::nullopt,
         "Update exception: the reply's top level is neither an object nor an array"},
        {"build beyond 64 bits", reply(200, R"({"targetBuild":9223372036854775808,"downloadUrl":"u","shasum":"s"})"),
         std::nullopt, "Missing required fields in update info"},
        {"huge float", reply(200, R"({"targetBuild":1e300,"downloadUrl":"u","shasum":"s"})"), std::nullopt,
         "Missing required fields in update info"},
        {"address as a number", reply(200, R"({"targetBuild":12,"downloadUrl":5,"shasum":"s"})"), std::nullopt,
         "Missing required fields in update info"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = UpdateCheck::read(c.response);
        if (c.latestVersion) {
            ASSERT_TRUE(answer.offer) << answer.failure;
            EXPECT_EQ(answer.offer->latestVersion, *c.latestVersion);
            EXPECT_EQ(answer.failure, "");
        } else {
            EXPECT_FALSE(answer.offer);
            EXPECT_EQ(answer.failure, c.failure);
        }
    }
    // The first case is read again so that the offer's address and hash can be checked as well.
    auto offer = UpdateCheck::read(cases[0].response).offer;
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->downloadUrl, "https://d/u.zip");
    EXPECT_EQ(offer->expectedHash, "ab");
    // Read once in lower case, as the sum of the file is computed.
    auto upper = UpdateCheck::read(reply(200, R"({"targetBuild":12,"downloadUrl":"u","shasum":"AB12cdEF"})")).offer;
    ASSERT_TRUE(upper);
    EXPECT_EQ(upper->expectedHash, "ab12cdef");
}

TEST(UpdateCheck, NotJsonIsAnExceptionLineOnOneLine) {
    auto answer = UpdateCheck::read(reply(200, "<html>\n</html>"));
    EXPECT_FALSE(answer.offer);
    EXPECT_TRUE(answer.failure.starts_with("Update exception: ")) << answer.failure;
    // An HTML body is not JSON, and its parse error still reaches the caller as one line.
    EXPECT_EQ(answer.failure.find('\n'), std::string::npos);
}

// The reply puts a password and a signature in the download address. Every truncated body must
// fail without any piece of them appearing in the failure text.
TEST(UpdateCheck, AReplyCutAtAnyByteIsReportedWithoutItsText) {
    const std::string signature = "Kx8mQv2";
    const std::string password = "Pw-Zq9k";
    const std::string whole = R"({"targetBuild":12,"downloadUrl":"https://vlx:)" + password +
                              R"(@downloads.example/u.zip?sig=)" + signature + R"(","shasum":"ab"})";
    const auto secrets = test::secretPieces({password, signature});
    // Cuts run from 0, the empty body, to one byte short of the whole, so the complete reply is
    // never read here.
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        auto answer = UpdateCheck::read(reply(200, whole.substr(0, cut)));
        EXPECT_FALSE(answer.offer) << cut;
        EXPECT_TRUE(answer.failure.starts_with("Update exception: ")) << answer.failure;
        EXPECT_EQ(test::firstPieceIn(answer.failure, secrets), "") << answer.failure;
    }
}

}  // namespace
}  // namespace vlx
