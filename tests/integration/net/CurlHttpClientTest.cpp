#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "net/CurlHttpClient.h"
#include "support/OriginHttpServer.h"
#include "support/TempEnv.h"
#include "support/TlsTestSite.h"

namespace vlx {
namespace {

class CurlHttpClientTest : public ::testing::Test {
protected:
    test::TempEnv env_;
    test::TlsTestSite site_{{"files.vantrel.test", "other.vantrel.test"}};
    std::shared_ptr<CurlHttpClient> client_ = site_.client();

    HttpRequest request(const std::string& path) {
        HttpRequest r;
        r.url = "https://files.vantrel.test" + path;
        return r;
    }
};

TEST_F(CurlHttpClientTest, SendsHeadersAndReturnsStatusHeadersAndBody) {
    auto answer = test::TestResponse::text(201, "created");
    answer.headers.emplace_back("X-Trace", "abc");
    site_.server().on("/thing", answer);

    auto r = request("/thing?x=1");
    r.headers["User-Agent"] = "appName=vantrel;osName=Linux";
    r.headers["X-Injected"] = "a\r\nX-Evil: 1";
    auto response = client_->get(r);

    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 201);
    EXPECT_EQ(response.body, "created");
    EXPECT_EQ(response.headers["x-trace"], "abc");
    EXPECT_EQ(response.contentLength, 7u);

    auto seen = site_.server().requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].target, "/thing?x=1");
    EXPECT_EQ(seen[0].header("Host"), "files.vantrel.test");
    EXPECT_EQ(seen[0].header("User-Agent"), "appName=vantrel;osName=Linux");
    // A line break in a value cannot start a header of its own.
    EXPECT_EQ(seen[0].header("X-Injected"), "aX-Evil: 1");
    EXPECT_EQ(seen[0].header("X-Evil"), "");
}

TEST_F(CurlHttpClientTest, FollowsRedirectsUnlessToldNotTo) {
    site_.server().on("/old", test::TestResponse::redirect(302, "https://other.vantrel.test/new"));
    site_.server().on("/new", test::TestResponse::text(200, "moved here"));

    auto followed = client_->get(request("/old"));
    ASSERT_TRUE(followed.completed) << followed.error;
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "moved here");
    EXPECT_FALSE(followed.headers.count("location"));  // only the final response's headers

    auto r = request("/old");
    r.followRedirects = false;
    auto stopped = client_->get(r);
    ASSERT_TRUE(stopped.completed) << stopped.error;
    EXPECT_EQ(stopped.status, 302);
    EXPECT_EQ(stopped.headers["location"], "https://other.vantrel.test/new");
}

TEST_F(CurlHttpClientTest, ARedirectFromHttpsNeverLeadsToPlainHttp) {
    test::OriginHttpServer plain;
    site_.server().on("/downgrade", test::TestResponse::redirect(301, plain.url("/getonlineconfigsq/secret")));

    for (bool toFile : {false, true}) {
        SCOPED_TRACE(toFile ? "to a file" : "in memory");
        auto r = request("/downgrade");
        if (toFile) r.downloadPath = env_.path("downgraded.bin");
        auto response = client_->get(r);
        EXPECT_FALSE(response.completed);
        EXPECT_NE(response.error.find("http"), std::string::npos) << response.error;
        EXPECT_FALSE(std::filesystem::exists(env_.path("downgraded.bin")));
    }
    EXPECT_EQ(plain.connectionsAccepted(), 0) << "nothing was sent in clear text";
}

TEST_F(CurlHttpClientTest, ABodyPastItsLimitIsRefused) {
    constexpr std::uint64_t limit = 1 << 20;
    site_.server().on("/large", test::TestResponse::json(std::string(2 * limit, ' ') + "{}"));
    site_.server().on("/fits", test::TestResponse::json(std::string(limit - 2, ' ') + "{}"));

    auto r = request("/large");
    r.maxBodyBytes = limit;
    auto refused = client_->get(r);
    EXPECT_FALSE(refused.completed);
    EXPECT_EQ(refused.error, "the response is larger than 1048576 bytes");
    EXPECT_TRUE(refused.body.empty());

    r.downloadPath = env_.path("large.bin");
    EXPECT_FALSE(client_->get(r).completed);
    EXPECT_FALSE(std::filesystem::exists(env_.path("large.bin")));

    auto fits = request("/fits");
    fits.maxBodyBytes = limit;
    auto accepted = client_->get(fits);
    ASSERT_TRUE(accepted.completed) << accepted.error;
    EXPECT_EQ(accepted.body.size(), limit);
}

TEST_F(CurlHttpClientTest, ABodyPastItsLimitIsRefusedBeforeItIsWrittenOrCutWhereItPassesIt) {
    constexpr std::uint64_t limit = 64 * 1024;
    struct Case {
        const char* name;
        test::TestResponse answer;
        // The most that may reach the file before the transfer ends.
        std::uint64_t mostTaken;
    };
    auto announced = test::TestResponse::text(200, std::string(1000, 'a'));
    announced.headers.emplace_back("Content-Length", "53687091200");  // 50 GB
    auto unannounced = test::TestResponse::text(200, std::string(4 * limit, 'u'));
    unannounced.withoutLength = true;
    Case cases[] = {{"announced length over the limit", announced, 0}, {"no length, grows past it", unannounced, limit}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site_.server().on("/big", c.answer);
        auto r = request("/big");
        r.maxBodyBytes = limit;
        r.downloadPath = env_.path("big.bin");
        std::uint64_t mostWritten = 0;
        r.onProgress = [&](std::uint64_t, std::optional<std::uint64_t>) {
            std::error_code ec;
            const auto written = std::filesystem::file_size(*r.downloadPath, ec);
            if (!ec) mostWritten = std::max<std::uint64_t>(mostWritten, written);
        };
        auto response = client_->get(r);
        EXPECT_FALSE(response.completed);
        EXPECT_EQ(response.error, "the response is larger than 65536 bytes");
        EXPECT_LE(mostWritten, c.mostTaken);
        EXPECT_FALSE(std::filesystem::exists(env_.path("big.bin")));
    }
}

TEST_F(CurlHttpClientTest, RefusesServersItCannotVerify) {
    site_.server().on("/", test::TestResponse::text(200, "secret"));
    struct Case {
        const char* what;
        CurlHttpClient::Options options;
        std::string url;
    };
    const Case cases[] = {
        // The system's trust store does not know the test CA.
        {"unknown authority", {site_.connectTo(), ""}, "https://files.vantrel.test/"},
        // A name the certificate was not issued for.
        {"other host name",
         {{"elsewhere.vantrel.test:443:127.0.0.1:" + std::to_string(site_.server().port())},
          site_.authority().certificatePath()},
         "https://elsewhere.vantrel.test/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest r;
        r.url = c.url;
        auto response = CurlHttpClient(c.options).get(r);
        EXPECT_FALSE(response.completed);
        EXPECT_EQ(response.body, "");
        EXPECT_NE(response.error, "");
    }
    EXPECT_TRUE(site_.server().requests().empty());
}

TEST_F(CurlHttpClientTest, DownloadsToAFileReportingProgress) {
    std::string content(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 7919) % 251);
    test::writeFile(env_.path("source.bin"), content);
    site_.server().on("/update.zip", test::TestResponse::file(env_.path("source.bin")));

    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> progress;
    auto r = request("/update.zip");
    r.downloadPath = env_.path("downloaded.bin");
    r.onProgress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
        progress.emplace_back(received, total);
    };
    auto response = client_->get(r);

    ASSERT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(test::readFile(env_.path("downloaded.bin")), content);
    ASSERT_FALSE(progress.empty());
    for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i].first, progress[i - 1].first);
    EXPECT_EQ(progress.back().first, content.size());
    EXPECT_EQ(progress.back().second, content.size());
}

TEST_F(CurlHttpClientTest, ABodyCutShortFailsAndLeavesNoFileBehind) {
    auto answer = test::TestResponse::text(200, std::string(100'000, 'z'));
    answer.truncateAfter = 1000;
    site_.server().on("/cut", answer);

    auto inMemory = client_->get(request("/cut"));
    EXPECT_FALSE(inMemory.completed);
    EXPECT_NE(inMemory.error, "");

    auto r = request("/cut");
    r.downloadPath = env_.path("cut.bin");
    auto toFile = client_->get(r);
    EXPECT_FALSE(toFile.completed);
    EXPECT_FALSE(std::filesystem::exists(env_.path("cut.bin")));
}

TEST_F(CurlHttpClientTest, AStalledTransferEndsAfterTheIdleTime) {
    auto answer = test::TestResponse::text(200, std::string(10'000, 'z'));
    answer.stallAfter = 100;
    site_.server().on("/stall", answer);

    auto r = request("/stall");
    r.idleTimeout = std::chrono::seconds(1);
    auto response = client_->get(r);
    EXPECT_FALSE(response.completed);
    EXPECT_NE(response.error.find("too slow"), std::string::npos) << response.error;
}

TEST_F(CurlHttpClientTest, ATricklingTransferEndsAfterTheLowSpeedTimeUnlessItEndsFirst) {
    struct Case {
        const char* name;
        std::size_t bodyBytes;
        bool completes;
    } cases[] = {
        // 25 s at this pace: far past the low-speed time, though a byte moves every 50 ms.
        {"long answer", 500, false},
        // Done well within the low-speed time: slow, yet whole.
        {"short answer", 10, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = test::TestResponse::text(200, std::string(c.bodyBytes, 't'));
        answer.trickle = std::chrono::milliseconds(50);
        site_.server().on("/trickle", answer);

        auto r = request("/trickle");
        r.lowSpeedTime = std::chrono::seconds(2);
        auto response = client_->get(r);
        EXPECT_EQ(response.completed, c.completes) << response.error;
        if (c.completes) {
            EXPECT_EQ(response.body, std::string(c.bodyBytes, 't'));
        } else {
            EXPECT_NE(response.error.find("too slow"), std::string::npos) << response.error;
        }
    }
}

TEST_F(CurlHttpClientTest, AServerThatThinksLongerThanTheLowSpeedTimeIsGivenTheIdleTime) {
    site_.server().on("/late", [](const test::TestRequest&) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return test::TestResponse::text(200, "late but whole");
    });
    auto r = request("/late");
    r.lowSpeedTime = std::chrono::seconds(1);
    r.idleTimeout = std::chrono::seconds(10);
    auto response = client_->get(r);
    EXPECT_TRUE(response.completed) << response.error;
    EXPECT_EQ(response.body, "late but whole");
}

TEST_F(CurlHttpClientTest, AnExceptionFromTheProgressCallbackEndsTheTransfer) {
    site_.server().on("/big", test::TestResponse::text(200, std::string(1'000'000, 'b')));
    auto r = request("/big");
    r.onProgress = [](std::uint64_t received, std::optional<std::uint64_t>) {
        if (received > 0) throw std::runtime_error("stop here");
    };
    auto response = client_->get(r);
    EXPECT_FALSE(response.completed);
    EXPECT_NE(response.error.find("stop here"), std::string::npos) << response.error;
}

TEST_F(CurlHttpClientTest, ProxyVariablesOfTheEnvironmentAreNeverUsed) {
    site_.server().on("/", test::TestResponse::text(200, "direct"));
    // A port where nothing listens: any use of it fails the request.
    const std::string deadProxy = "http://127.0.0.1:1";
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
        env_.set(name, deadProxy);
    env_.set("no_proxy", "*");
    env_.set("NO_PROXY", "*");

    // No proxy given: direct, although the environment names one.
    auto direct = client_->get(request("/"));
    ASSERT_TRUE(direct.completed) << direct.error;
    EXPECT_EQ(direct.body, "direct");

    // A proxy given: used, although no_proxy says every host is exempt.
    auto r = request("/");
    r.proxy = deadProxy;
    auto proxied = client_->get(r);
    EXPECT_FALSE(proxied.completed);
    EXPECT_NE(proxied.error.find("127.0.0.1 port 1"), std::string::npos) << proxied.error;
    EXPECT_EQ(site_.server().requests().size(), 1u);
}

TEST_F(CurlHttpClientTest, AProxyThatCannotBeUsedIsNamedWithoutItsPassword) {
    const struct {
        std::string proxy;
        std::string named;
    } cases[] = {
        {"http://vlxuser:Pw-Zq9k@pro xy:80", "http://pro xy:80"},
        {"foo://vlxuser:Pw-Zq9k@proxy", "foo://proxy"},
        {"http://vlxuser:Pw-Zq9k@proxy:99999", "http://proxy:99999"},
        {"vlxuser:Pw-Zq9k@[::1", "[::1"},
    };
    for (const auto& c : cases) {
        auto r = request("/");
        r.proxy = c.proxy;
        auto response = client_->get(r);
        EXPECT_FALSE(response.completed) << c.proxy;
        // The cause still names the proxy, only not its account.
        EXPECT_NE(response.error.find(c.named), std::string::npos) << response.error;
        EXPECT_EQ(response.error.find("Pw-Zq9k"), std::string::npos) << response.error;
        EXPECT_EQ(response.error.find("vlxuser"), std::string::npos) << response.error;
    }
    EXPECT_TRUE(site_.server().requests().empty());
}

TEST(CurlHttpClientUrl, ParsesOnlyAbsoluteUrls) {
    EXPECT_TRUE(CurlHttpClient::parsesAsUrl("https://vantrel-config.com/getonlineconfigsq/abc"));
    EXPECT_TRUE(CurlHttpClient::parsesAsUrl("https://127.0.0.1:8443/x"));
    for (const char* text : {"", "not a url", "vantrel-config.com/x", "https://", "https://exa mple.com/",
                             "https://example.com/a b", "gopher+x://example.com/"}) {
        EXPECT_FALSE(CurlHttpClient::parsesAsUrl(text)) << text;
    }
    EXPECT_FALSE(CurlHttpClient::parsesAsUrl(std::string("https://example.com/\0x", 22)));
}

}  // namespace
}  // namespace vlx
