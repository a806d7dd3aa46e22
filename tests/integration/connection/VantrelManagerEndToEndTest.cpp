#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <linux/capability.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "connection/InternetChecker.h"
#include "connection/VantrelManager.h"
#include "core/FileLogger.h"
#include "core/UnprivilegedPorts.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/ScriptedSystemSettingsManager.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/DefaultFileManager.h"
#include "implementations/DefaultLocalizer.h"
#include "implementations/SharedForwardingState.h"
#include "implementations/SystemSettingsManager.h"
#include "platform/files/FileDescriptor.h"
#include "support/Command.h"
#include "support/ReservedPort.h"
#include "support/SquidProcess.h"
#include "support/TcpPorts.h"
#include "support/TempEnv.h"
#include "support/TinyproxyProcess.h"
#include "support/TlsTestSite.h"

namespace vlx {
namespace {

const std::string user = "vlxuser";
const std::string password = "right-pass";
const std::string link = "https://vantrel-config.com/getonlineconfigsq/QUJD/Frankfurt-2";

// A whole connect: HTTPS configuration server -> local proxy -> tinyproxy with BasicAuth
// -> TLS test site, all on 127.0.0.1, with the real logger writing the real log file.
class VantrelManagerEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        settings->setCredentialsLink(link);
        settings->setPort(localPort.port());
        settings->setSystemTrafficForwarding(SystemTrafficForwarding::GLOBAL);
        site.server().on("/hello", test::TestResponse::text(200, "hello through the chain"));
        site.server().on("/", test::TestResponse::text(200, "reachable"));
    }
    // remotePort: tinyproxy's when 0.
    void serveConfiguration(const std::string& withPassword, int type = 1, const std::string& text = "Welcome",
                            int remotePort = 0) {
        site.server().on(
            "/getonlineconfigsq/QUJD/Frankfurt-2",
            test::TestResponse::json(R"({"userprofile":")" + user + R"(","server":"127.0.0.1","server_port":)" +
                                     std::to_string(remotePort ? remotePort : tinyproxy.port()) +
                                     R"(,"server_password":")" + withPassword +
                                     R"(","wayname":"Frankfurt-2","message":{"type":)" + std::to_string(type) +
                                     R"(,"text":")" + text + R"("}})"));
    }

    // systemSettings: the scripted one when empty.
    std::unique_ptr<VantrelManager> makeManager(std::shared_ptr<ISystemSettingsManager> systemSettings = nullptr) {
        auto checker = std::make_shared<InternetChecker>(logger, std::vector<std::string>{"https://reach.vantrel.test"},
                                                         site.client());
        return std::make_unique<VantrelManager>(
            ui, VantrelManager::Services{logger, localizer, systemSettings ? systemSettings : system},
            VantrelManager::Dependencies{nullptr, site.client(), checker});
    }

    size_t configDownloads() {
        size_t n = 0;
        for (const auto& r : site.server().requests()) n += r.path.starts_with("/getonlineconfigsq/");
        return n;
    }

    // The log file's lines, in order.
    std::vector<std::string> logLines() {
        std::vector<std::string> lines;
        std::string text = test::readFile(files->providePath("logs/vantrel.log"));
        size_t start = 0;
        while (start < text.size()) {
            size_t end = text.find('\n', start);
            lines.push_back(text.substr(start, end - start));
            start = end + 1;
        }
        return lines;
    }

    // True when every expected prefix appears after the stamp of some line, in this order.
    bool logHasInOrder(const std::vector<std::string>& expected) {
        size_t at = 0;
        for (const auto& line : logLines()) {
            auto colon = line.find(": ");
            if (at < expected.size() && colon != std::string::npos &&
                line.compare(colon + 2, expected[at].size(), expected[at]) == 0) {
                ++at;
            }
        }
        return at == expected.size();
    }

    test::TempEnv env;
    const test::ReservedPort localPort;
    std::shared_ptr<DefaultFileManager> files = std::make_shared<DefaultFileManager>();
    std::shared_ptr<FileLogger> logger = std::make_shared<FileLogger>(files);
    std::shared_ptr<test::StaticLocalizer> localizer = std::make_shared<test::StaticLocalizer>();
    std::shared_ptr<test::ScriptedSystemSettingsManager> system =
        std::make_shared<test::ScriptedSystemSettingsManager>();
    std::shared_ptr<test::RecordingUICallbacks> ui = std::make_shared<test::RecordingUICallbacks>();
    std::shared_ptr<VlxSettings> settings = VlxSettings::load();
    test::TinyproxyProcess tinyproxy{user, password};
    test::TlsTestSite site{{"vantrel-config.com", "reach.vantrel.test"}};
};

TEST_F(VantrelManagerEndToEndTest, ConnectsThroughTheRemoteProxyAndDisconnects) {
    serveConfiguration(password);
    auto manager = makeManager();
    const std::string port = std::to_string(settings->port());

    EXPECT_FALSE(manager->running().has_value());
    ASSERT_EQ(manager->toggleVantrel(settings), VlxStatus::connected);
    EXPECT_TRUE(logHasInOrder({"Starting vantrel...", "Got profile: " + user, "Server: 127.0.0.1",
                               "Way name: Frankfurt-2", "✓ vantrel local server ready on port " + port,
                               "vantrel server started successfully", "status: ok (1)"}));
    EXPECT_EQ(system->changes().back(), "global:" + port);
    // What the connection runs with stays, whatever is stored after it.
    settings->setPort(localPort.port() + 1);
    settings->setCredentialsLink(link + "-later");
    ASSERT_TRUE(manager->running().has_value());
    EXPECT_EQ(manager->running()->port, localPort.port());
    EXPECT_EQ(manager->running()->credentialsLink, link);
    settings->setPort(localPort.port());

    // What a browser pointed at the local port would do.
    HttpRequest request;
    request.url = "https://reach.vantrel.test/hello";
    request.proxy = "http://127.0.0.1:" + port;
    auto reply = site.client()->get(request);
    EXPECT_TRUE(reply.completed) << reply.error;
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "hello through the chain");

    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_EQ(system->changes().back(), "disabled:0");
    EXPECT_FALSE(manager->running().has_value());
    request.connectTimeout = std::chrono::seconds(2);
    EXPECT_FALSE(site.client()->get(request).completed) << "the local port is closed again";
}

TEST_F(VantrelManagerEndToEndTest, APortInUseEndsAfterOneDownload) {
    auto blocker = test::listeningSocket(test::ipv4Address("0.0.0.0", settings->port()));
    ASSERT_TRUE(blocker);
    serveConfiguration(password);
    auto manager = makeManager();

    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_EQ(configDownloads(), 1u);
    auto tips = ui->toolTips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0].first, "LocalServerError");
    EXPECT_TRUE(logHasInOrder({"Failed to start vantrel server: Address already in use"}));
}

// The texts the application ships, for tests of what the user reads.
std::shared_ptr<test::StaticLocalizer> shippedTexts() {
    return std::make_shared<test::StaticLocalizer>(DefaultLocalizer::parseStrings(
        test::readFile(std::string(VLX_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings")));
}

TEST_F(VantrelManagerEndToEndTest, EachConfigurationFailureIsToldOnceAndAsItHappened) {
    localizer = shippedTexts();
    const std::string path = "/getonlineconfigsq/QUJD/Frankfurt-2";
    struct Case {
        const char* name;
        test::TestResponse answer;
        std::string says;
    } cases[] = {
        {"403", test::TestResponse::json("{}", 403), "Access restricted. Check your subscription."},
        {"404", test::TestResponse::text(404, "not found"),
         "The configuration server does not accept this link. Copy it again from your account."},
        {"500", test::TestResponse::text(500, "oops"),
         "The configuration server could not give out the configuration just now. Please try again later."},
        {"not the expected JSON", test::TestResponse::json(R"({"server": 12})"),
         "The configuration server's answer could not be read as a configuration. Please try again later."},
        {"not JSON", test::TestResponse::text(200, "<html>maintenance</html>", "text/html"),
         "The configuration server's answer could not be read as a configuration. Please try again later."},
        {"larger than a configuration can be", test::TestResponse::json(std::string(2 << 20, ' ') + "{}"),
         "The configuration server's answer could not be read as a configuration. Please try again later."},
        {"a redirect loop", test::TestResponse::redirect(302, "https://vantrel-config.com" + path),
         "The configuration server's answer could not be read as a configuration. Please try again later."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        site.server().on(path, c.answer);
        ui = std::make_shared<test::RecordingUICallbacks>();
        auto manager = makeManager();
        EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
        // One notice, which the tooltip then keeps: the server was reached every time.
        EXPECT_EQ(ui->toolTips(), (std::vector<std::pair<std::string, int>>{{c.says, 3}}));
    }
}

// Lines of the log file whose message (after the time stamp) contains text.
size_t linesWith(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<size_t>(std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
        const auto stampEnd = line.find(": ");
        return stampEnd != std::string::npos && line.find(text, stampEnd + 2) != std::string::npos;
    }));
}

// A remote proxy that refuses the account is told as such, once, after one attempt: trying
// again would only send the same account. A remote that cannot be reached is tried three
// times. The log names the refusal, so a support reader tells the two apart too.
TEST_F(VantrelManagerEndToEndTest, ARefusedAccountIsToldOnceAfterOneAttempt) {
    localizer = shippedTexts();
    test::SquidProcess squid({{user, password}});
    const test::ReservedPort nothingListens;
    const std::string refused = "The proxy server refused the account in your configuration. Update the "
                                "configuration (copy the link again from your account) and check that your "
                                "subscription is active.";
    const struct {
        const char* what;
        int remotePort;
        std::string password;
        std::string refusal;  // "" when none may be named
        size_t attempts;
        std::string says;
    } cases[] = {
        {"squid refuses the password", squid.port(), "wrong-pass", "407 Proxy Authentication Required", 1, refused},
        {"tinyproxy refuses the password", tinyproxy.port(), "wrong-pass", "401 Unauthorized", 1, refused},
        {"no remote proxy listens", nothingListens.port(), password, "", 3,
         "The internet could not be reached through the proxy. Please try again in a moment."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t linesBefore = logLines().size();
        const size_t downloadsBefore = configDownloads();
        ui = std::make_shared<test::RecordingUICallbacks>();
        serveConfiguration(c.password, 1, "Welcome", c.remotePort);

        EXPECT_EQ(makeManager()->toggleVantrel(settings), VlxStatus::disconnected);

        EXPECT_EQ(ui->toolTips(), (std::vector<std::pair<std::string, int>>{{c.says, 3}}));
        EXPECT_EQ(configDownloads() - downloadsBefore, c.attempts);
        auto lines = logLines();
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(linesBefore));
        const std::string attemptFailed = "https://reach.vantrel.test is unreachable via vantrel at 127.0.0.1: ";
        EXPECT_EQ(linesWith(lines, attemptFailed), c.attempts);
        EXPECT_EQ(linesWith(lines, "remote proxy answered"), c.refusal.empty() ? 0u : 1u);
        if (!c.refusal.empty()) {
            EXPECT_EQ(linesWith(lines, attemptFailed + "remote proxy answered " + c.refusal + " ("), 1u);
        }
        EXPECT_EQ(linesWith(lines, "Internet check failed 3 times, aborting..."), c.refusal.empty() ? 1u : 0u);
        EXPECT_FALSE(test::waitUntilAccepting(settings->port(), std::chrono::milliseconds(200)))
            << "the local proxy stopped";
        EXPECT_EQ(system->changes().back(), "disabled:0");
    }
}

// Takes the privilege to listen on ports below the unprivileged start from this thread, as
// a user without it has none; given back at the end.
class WithoutBindPrivilege {
public:
    WithoutBindPrivilege() {
        ::syscall(SYS_capget, &header_, saved_);
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        lowered[0].effective &= ~(1u << CAP_NET_BIND_SERVICE);
        ::syscall(SYS_capset, &header_, lowered);
    }
    ~WithoutBindPrivilege() { ::syscall(SYS_capset, &header_, saved_); }
    WithoutBindPrivilege(const WithoutBindPrivilege&) = delete;
    WithoutBindPrivilege& operator=(const WithoutBindPrivilege&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
};

TEST_F(VantrelManagerEndToEndTest, APortThisUserMayNotOpenIsToldAsSuch) {
    localizer = shippedTexts();
    const int start = UnprivilegedPorts::start();
    if (start <= 1) GTEST_SKIP() << "every port is open to everyone here";
    serveConfiguration(password);
    const int port = settings->port();
    {
        // As a user without the privilege: the bind is refused whether the port is free or not.
        WithoutBindPrivilege unprivileged;
        settings->setPort(start - 1);
        auto manager = makeManager();
        EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
        EXPECT_EQ(ui->toolTips(), (std::vector<std::pair<std::string, int>>{
                                      {"The local proxy could not start: this system lets only privileged programs "
                                       "open port " + std::to_string(start - 1) + ". Choose a port from " +
                                           std::to_string(start) + " to 65535 in Settings.",
                                       3}}));
        EXPECT_TRUE(logHasInOrder({"Failed to start vantrel server: Permission denied"}));
    }

    settings->setPort(port);
}

TEST_F(VantrelManagerEndToEndTest, AnExpiredSubscriptionShowsTheServersTextAndDoesNotConnect) {
    serveConfiguration(password, 3, "Your plan ended");
    auto manager = makeManager();
    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    auto tips = ui->toolTips();
    ASSERT_EQ(tips.size(), 1u);
    EXPECT_EQ(tips[0], std::make_pair(std::string("Your plan ended"), 3));
    EXPECT_FALSE(test::waitUntilAccepting(settings->port(), std::chrono::milliseconds(200)));
}

// The shell's real road: the manager's own system-settings manager (no callbacks) plus the
// one the view model uses for a mode change while connected; the desktop must end off.
TEST_F(VantrelManagerEndToEndTest, DisconnectLeavesTheDesktopProxyOffAfterAModeChange) {
    SharedForwardingState::resetProcessWideForTesting();
    auto first = std::make_shared<SystemSettingsManager>(logger, localizer);
    settings->setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
    serveConfiguration(password);
    auto manager = makeManager(first);
    auto second = std::make_shared<SystemSettingsManager>(logger, localizer, ui);
    auto gsettings = [](const std::string& key) {
        auto out = test::runCommand({"gsettings", "get", "org.gnome.system.proxy", key}).output;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    };

    ASSERT_EQ(manager->toggleVantrel(settings), VlxStatus::connected);
    EXPECT_EQ(gsettings("mode"), "'auto'");
    settings->setSystemTrafficForwarding(SystemTrafficForwarding::GLOBAL);
    ASSERT_TRUE(second->setSystemTrafficForwardingAsync(settings->systemTrafficForwarding(), settings->port()).get());
    EXPECT_EQ(gsettings("mode"), "'manual'");

    EXPECT_EQ(manager->toggleVantrel(settings), VlxStatus::disconnected);
    EXPECT_EQ(gsettings("mode"), "'none'");
    SharedForwardingState::resetProcessWideForTesting();
}

}  // namespace
}  // namespace vlx
