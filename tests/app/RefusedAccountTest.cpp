/*
 * Runs the real connection manager against local proxy processes that accept only one user and
 * password, while a local TLS site serves a configuration carrying a different password. A view
 * model built over RealConnectionFactory toggles the connection. The test then waits until the
 * notification server has received something and expects exactly one notice carrying the refusal
 * text. It expects the same text in the tray tooltip, and the view model neither connected nor
 * loading. Each case builds its own environment, site and view model, and resets the shared
 * component at the end so the next case starts from nothing.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppTestSupport.h"
#include "TestBackendFactory.h"
#include "TestNotificationServer.h"
#include "app/model/TrayToolTip.h"
#include "app/model/VantrelViewModel.h"
#include "connection/InternetChecker.h"
#include "connection/VantrelManager.h"
#include "support/ReservedPort.h"
#include "support/SquidProcess.h"
#include "support/TinyproxyProcess.h"
#include "support/TlsTestSite.h"

namespace vlx::test {
namespace {

const std::string user = "vlxuser";
const std::string password = "right-pass";
const std::string link = "https://vantrel-config.com/getonlineconfigsq/QUJD/Frankfurt-2";

// The real connection manager behind the view model, its configuration server and test
// site the given TLS site.
class ManagerOverSite : public IConnectionManager {
public:
    // The manager takes the shared module's logger, localizer and system settings manager. The
    // site's client is used both directly and inside an InternetChecker aimed at the site's reach
    // host, so reachability checks and configuration fetches both go to the test site.
    ManagerOverSite(std::shared_ptr<IUICallbacks> uiCallbacks, const TlsTestSite& site) {
        const auto services = VlxComponent::vlxModule();
        auto checker = std::make_shared<InternetChecker>(
            services->logger(), std::vector<std::string>{"https://reach.vantrel.test"}, site.client());
        manager_ = std::make_unique<VantrelManager>(
            std::move(uiCallbacks),
            VantrelManager::Services{services->logger(), services->localizer(), services->systemSettingsManager()},
            VantrelManager::Dependencies{nullptr, site.client(), checker});
    }
    VlxStatus toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications) override {
        return manager_->toggleVantrel(settings, showNotifications);
    }
    void refreshConfig(const std::shared_ptr<VlxSettings>& settings) override { manager_->refreshConfig(settings); }
    void traceRoute(std::function<void()> done) override { manager_->traceRoute(std::move(done)); }
    void onExit() override { manager_->onExit(); }
    // Connected here means the manager reports its proxy enabled.
    bool isConnected() const override { return manager_->proxyEnabled(); }
    std::optional<RunningConnection> running() const override { return manager_->running(); }

private:
    std::unique_ptr<VantrelManager> manager_;
};

class RealConnectionFactory : public TestBackendFactory {
public:
    // Sets the inherited realNotifications flag. The test counts notices at
    // TestNotificationServer, so the notices must go through that path.
    explicit RealConnectionFactory(const TlsTestSite& site) : site_(site) { realNotifications = true; }
    std::shared_ptr<IConnectionManager> makeConnectionManager(std::shared_ptr<IUICallbacks> uiCallbacks) override {
        return std::make_shared<ManagerOverSite>(std::move(uiCallbacks), site_);
    }

private:
    // Held by reference: the site must outlive this factory and every manager it makes. Each loop
    // iteration keeps that order by resetting the view model before the site goes out of scope.
    const TlsTestSite& site_;
};

// A remote proxy that refuses the account (squid answers 407, tinyproxy 401): the user gets
// one notice that says so and what to do, and the tray's tooltip says the same.
TEST(RefusedAccountTest, ARemoteThatRefusesTheAccountGivesOneNoticeAndTheTooltipSaysIt) {
    const std::string refused =
        "The proxy server refused the account in your configuration. Update the configuration (copy the link again "
        "from your account) and check that your subscription is active.";
    // Both proxies accept only user with right-pass. The served configuration hands out
    // wrong-pass, so each of them refuses the account.
    SquidProcess squid({{user, password}});
    TinyproxyProcess tinyproxy{user, password};
    const struct {
        const char* what;
        int remotePort;
    } cases[] = {{"squid", squid.port()}, {"tinyproxy", tinyproxy.port()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempEnv env;
        platform::AppDirectoryBundle::setMain(std::make_shared<platform::AppDirectoryBundle>(VLX_BUILD_BUNDLE_DIR));
        TlsTestSite site{{"vantrel-config.com", "reach.vantrel.test"}};
        site.server().on("/getonlineconfigsq/QUJD/Frankfurt-2",
                         TestResponse::json(R"({"userprofile":")" + user + R"(","server":"127.0.0.1","server_port":)" +
                                            std::to_string(c.remotePort) +
                                            R"(,"server_password":"wrong-pass","wayname":"Frankfurt-2",)"
                                            R"("message":{"type":1,"text":"Welcome"}})"));
        TestNotificationServer notifications;
        ASSERT_TRUE(notifications.isRegistered());
        auto vm = VantrelViewModel::create(std::make_shared<RealConnectionFactory>(site));
        vm->settings.get()->setCredentialsLink(link);
        // A reserved port for the local listener, so the cases do not fight over a fixed one.
        const ReservedPort localPort;
        vm->settings.get()->setPort(localPort.port());

        vm->toggleConnection();
        // Waits for the first notice, then settles so that any second notice would have arrived
        // before the count of one is checked.
        ASSERT_TRUE(spinUntil([&] { return !notifications.received().empty(); }));
        settle();

        const auto received = notifications.received();
        ASSERT_EQ(received.size(), 1u);
        EXPECT_EQ(received[0].body.toStdString(), refused);
        EXPECT_EQ(trayToolTip(vm->statusText.get()), "vantrel: " + refused);
        EXPECT_FALSE(vm->isConnected.get());
        EXPECT_FALSE(vm->isLoading.get());
        // Order matters: exit and drop the view model, let pending work run, and only then reset
        // the shared component whose services the manager used.
        vm->onExit();
        vm.reset();
        settle();
        VlxComponent::resetForTesting();
    }
}

}  // namespace
}  // namespace vlx::test
