#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "core/TaskExecutor.h"
#include "doubles/InMemoryNetworkPreferences.h"
#include "doubles/RecordingLogger.h"
#include "doubles/RecordingUICallbacks.h"
#include "doubles/ScriptedAuthorizationServices.h"
#include "doubles/StaticLocalizer.h"
#include "implementations/SystemSettingsManager.h"
#include "settings/VlxSettings.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using Mode = SystemTrafficForwarding;

const std::string globalLine = "Traffic forwarding settings updated successfully (global system proxy)";
const std::string pacLine = "Traffic forwarding settings updated successfully (PAC)";
const std::string disabledLine = "Traffic forwarding settings updated successfully (disabled)";

// Two managers as the shell builds them: the first without callbacks (the connection
// logic's), the second with them (the view model's), over one in-memory desktop.
class ForwardingOrderTest : public ::testing::Test {
protected:
    ForwardingOrderTest() {
        preferences->addService({"en0", "en0", platform::InterfaceType::ethernet});
        SharedForwardingState::resetProcessWideForTesting();
    }
    ~ForwardingOrderTest() override {
        // The shared executor joins its finished workers only here; ThreadSanitizer
        // would report them at exit otherwise.
        TaskExecutor::shared().waitIdle();
        SharedForwardingState::resetProcessWideForTesting();
    }

    std::shared_ptr<SystemSettingsManager> makeManager(std::shared_ptr<IUICallbacks> callbacks) {
        SystemSettingsManager::PlatformParts parts;
        parts.authorization = authorization;
        return std::make_shared<SystemSettingsManager>(logger, localizer, std::move(callbacks), std::move(parts));
    }

    int httpEnable() const { return preferences->committed("en0").value("HTTPEnable", -1); }
    // Off puts back the desktop's own (empty) configuration saved before the first change.
    bool backToTheUsersOwn() const { return preferences->committed("en0") == nlohmann::json::object(); }
    // The success line of each change, in the order they ran.
    std::vector<std::string> changeLines() const {
        std::vector<std::string> lines;
        for (const auto& m : logger->messages()) {
            if (m.rfind("Traffic forwarding settings updated", 0) == 0) lines.push_back(m);
        }
        return lines;
    }

    test::TempEnv env;
    std::shared_ptr<test::InMemoryNetworkPreferences> preferences =
        std::make_shared<test::InMemoryNetworkPreferences>();
    std::shared_ptr<AuthorizationHelper> authorization = std::make_shared<AuthorizationHelper>(
        std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener()));
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::shared_ptr<test::StaticLocalizer> localizer = std::make_shared<test::StaticLocalizer>();
};

TEST_F(ForwardingOrderTest, DisconnectThroughTheFirstManagerUndoesGlobalAppliedByTheSecond) {
    auto settings = VlxSettings::load();
    settings->setSystemTrafficForwarding(Mode::DISABLED);
    auto first = makeManager(nullptr);
    first->setSystemTrafficForwarding(Mode::DISABLED, 0);  // stopping the proxy while starting up
    auto second = makeManager(std::make_shared<test::RecordingUICallbacks>());

    // Connect: the stored mode is applied through the first manager.
    EXPECT_TRUE(first->setSystemTrafficForwardingAsync(settings->systemTrafficForwarding(), 40440).get());
    // The user picks GLOBAL while connected: the second manager applies it.
    settings->setSystemTrafficForwarding(Mode::GLOBAL);
    EXPECT_TRUE(second->setSystemTrafficForwardingAsync(settings->systemTrafficForwarding(), 40440).get());
    ASSERT_EQ(httpEnable(), 1);
    // Disconnect through the first manager turns the desktop's proxy off.
    EXPECT_TRUE(first->setSystemTrafficForwarding(Mode::DISABLED, 0));
    EXPECT_TRUE(backToTheUsersOwn());
    EXPECT_EQ(changeLines(), (std::vector<std::string>{globalLine, disabledLine}));
}

TEST_F(ForwardingOrderTest, ChangesRunInTheOrderTheyWereAskedFor) {
    auto first = makeManager(nullptr);
    auto second = makeManager(nullptr);
    preferences->holdLocks();
    std::thread pac([&] { EXPECT_TRUE(first->setSystemTrafficForwarding(Mode::PAC, 40440)); });
    preferences->waitForLockRequests(1);

    // Asked for while PAC is still being written; its place is taken before it returns.
    auto global = second->setSystemTrafficForwardingAsync(Mode::GLOBAL, 40440);
    // Asked for after GLOBAL, from yet another thread.
    std::thread disconnect([&] { EXPECT_TRUE(first->setSystemTrafficForwarding(Mode::DISABLED, 0)); });

    preferences->releaseLocks();
    pac.join();
    disconnect.join();
    EXPECT_TRUE(global.get());
    EXPECT_EQ(changeLines(), (std::vector<std::string>{pacLine, globalLine, disabledLine}));
    EXPECT_TRUE(backToTheUsersOwn());
}

TEST_F(ForwardingOrderTest, ManyChangesFromManyManagersKeepCallOrder) {
    std::vector<std::shared_ptr<SystemSettingsManager>> managers{makeManager(nullptr), makeManager(nullptr),
                                                                 makeManager(nullptr)};
    const Mode cycle[] = {Mode::GLOBAL, Mode::PAC, Mode::DISABLED};
    std::vector<std::future<bool>> pending;
    std::vector<std::string> expected;
    for (int i = 0; i < 60; ++i) {
        Mode mode = cycle[i % 3];
        pending.push_back(
            managers[static_cast<size_t>(i) % managers.size()]->setSystemTrafficForwardingAsync(mode, 40440));
        expected.push_back(mode == Mode::GLOBAL ? globalLine : mode == Mode::PAC ? pacLine : disabledLine);
    }
    for (auto& f : pending) EXPECT_TRUE(f.get());
    EXPECT_EQ(changeLines(), expected);
    EXPECT_TRUE(backToTheUsersOwn());
}

TEST_F(ForwardingOrderTest, AsyncChangeRunsOffTheCallersThread) {
    auto manager = makeManager(nullptr);
    preferences->holdLocks();
    auto change = manager->setSystemTrafficForwardingAsync(Mode::GLOBAL, 40440);
    preferences->waitForLockRequests(1);
    // The caller got its future back while the change waits for the lock elsewhere.
    EXPECT_EQ(change.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    preferences->releaseLocks();
    EXPECT_TRUE(change.get());
}

TEST(SharedForwardingState, APlaceGivenUpDoesNotStallTheLine) {
    auto state = std::make_shared<SharedForwardingState>(Mode::DISABLED);
    auto first = state->takeTicket();
    std::optional<SharedForwardingState::Ticket> abandoned(state->takeTicket());
    auto third = state->takeTicket();
    abandoned.reset();
    EXPECT_TRUE(state->inTurn(std::move(first), [](Mode& previous) {
        previous = Mode::PAC;
        return true;
    }));
    EXPECT_EQ(state->inTurn(std::move(third), [](Mode& previous) { return previous; }), Mode::PAC);
    // A place given up at its own turn lets the next one in too.
    { auto dropped = state->takeTicket(); }
    EXPECT_EQ(state->inTurn(state->takeTicket(), [](Mode& previous) { return previous; }), Mode::PAC);
}

}  // namespace
}  // namespace vlx
