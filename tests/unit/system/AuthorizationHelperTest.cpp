/*
 * Tests AuthorizationHelper against a scripted authorization-services double and in-memory network
 * preferences. Assertions read the calls the double records (create, request, verify, free,
 * authorizedPreferences), its dialog count, and what the helper prints to standard output. A held
 * reference is reused while verify succeeds, freed when it lapses or is released, and requested
 * again afterwards. executeWithPrivileges runs the work only after a successful preferences lock
 * or a granted authorization.
 */
#include <gtest/gtest.h>

#include "doubles/InMemoryNetworkPreferences.h"
#include "doubles/ScriptedAuthorizationServices.h"
#include "system/AuthorizationHelper.h"

namespace vlx {
namespace {

using Services = platform::IAuthorizationServices;

class AuthorizationHelperTest : public ::testing::Test {
protected:
    // services is built from preferences->opener(), so the preferences that services open come
    // from this in-memory double; preferences must therefore be declared first.
    std::shared_ptr<test::InMemoryNetworkPreferences> preferences =
        std::make_shared<test::InMemoryNetworkPreferences>();
    std::shared_ptr<test::ScriptedAuthorizationServices> services =
        std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
    std::unique_ptr<AuthorizationHelper> helper = std::make_unique<AuthorizationHelper>(services);

    // Runs f and returns what it printed to standard output.
    template <typename F>
    std::string printedBy(F&& f) {
        // This uses googletest's internal capture API, which collects everything f writes to
        // stdout until it returns.
        testing::internal::CaptureStdout();
        f();
        return testing::internal::GetCapturedStdout();
    }
};

TEST_F(AuthorizationHelperTest, AsksForTheFourRightsOnceAndReusesThemWhileTheyVerify) {
    auto first = helper->requestAuthorization();
    auto second = helper->requestAuthorization();
    ASSERT_TRUE(first);
    EXPECT_EQ(second, first);
    EXPECT_EQ(services->dialogs(), 1u);

    auto calls = services->calls();
    // Two requests give three calls in total. The first request makes create and request (one
    // dialog), and the second only verifies the held reference.
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].what, "create");
    EXPECT_EQ(calls[0].flags, Services::extendRights);
    EXPECT_EQ(calls[1].what, "request");
    EXPECT_EQ(calls[1].flags, 23u);
    EXPECT_EQ(calls[1].rights, (std::vector<std::string>{"system.preferences", "system.preferences.network",
                                                         "system.services.systemconfiguration.network",
                                                         "com.apple.ServiceManagement.daemons.modify"}));
    EXPECT_EQ(calls[2].what, "verify");
    EXPECT_EQ(calls[2].ref, *first);
    // The flag values 23 and 6 are checked as plain numbers against what the helper passes.
    EXPECT_EQ(calls[2].flags, 6u);
    EXPECT_EQ(calls[2].rights, std::vector<std::string>{"system.preferences.network"});
}

TEST_F(AuthorizationHelperTest, CancelledDialogCountsAsGrantedUntilItNoLongerVerifies) {
    // A cancelled dialog still yields a reference, and the helper keeps it.
    services->scriptRequests({Services::canceled});
    auto cancelled = helper->requestAuthorization();
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(helper->requestAuthorization(), cancelled);
    EXPECT_EQ(services->dialogs(), 1u);

    // Once verify returns denied, the next request frees the old reference with destroyRights,
    // opens a second dialog and returns a different reference.
    services->setVerifyStatus(Services::denied);
    auto renewed = helper->requestAuthorization();
    ASSERT_TRUE(renewed);
    EXPECT_NE(renewed, cancelled);
    EXPECT_EQ(services->dialogs(), 2u);
    // The lapsed reference is given up, not leaked.
    auto calls = services->calls();
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [&](const auto& c) {
        return c.what == "free" && c.ref == *cancelled && c.flags == Services::destroyRights;
    }));
}

TEST_F(AuthorizationHelperTest, RefusedRightsArePrintedFreedAndNotKept) {
    // Each status is a refusal: the helper prints it, returns nothing and frees the reference
    // once.
    for (int status : {Services::denied, -60005, 1}) {
        SCOPED_TRACE(status);
        // Fresh services and a fresh helper per status reset the double's counters.
        services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
        helper = std::make_unique<AuthorizationHelper>(services);
        services->scriptRequests({status});
        std::optional<AuthorizationHelper::Ref> ref;
        EXPECT_EQ(printedBy([&] { ref = helper->requestAuthorization(); }),
                  "Failed to copy rights: " + std::to_string(status) + "\n");
        EXPECT_FALSE(ref);
        EXPECT_EQ(services->count("free"), 1u);
        // Nothing was kept: the next request asks again.
        EXPECT_TRUE(helper->requestAuthorization());
        EXPECT_EQ(services->dialogs(), 2u);
    }
}

TEST_F(AuthorizationHelperTest, FailedCreationIsPrintedWithItsStatus) {
    services->setCreateStatus(-60008);
    std::optional<AuthorizationHelper::Ref> ref;
    EXPECT_EQ(printedBy([&] { ref = helper->requestAuthorization(); }), "Failed to create authorization: -60008\n");
    EXPECT_FALSE(ref);
    // Creation failed, so no rights were requested and no dialog opened.
    EXPECT_EQ(services->dialogs(), 0u);
}

TEST_F(AuthorizationHelperTest, AuthorizedPreferencesAskOnEveryCallAndCarryTheName) {
    EXPECT_TRUE(helper->createAuthorizedPreferences());
    EXPECT_TRUE(helper->createAuthorizedPreferences());
    // Two calls share one held reference: one dialog and one verify.
    EXPECT_EQ(services->dialogs(), 1u);
    EXPECT_EQ(services->count("verify"), 1u);
    for (const auto& c : services->calls()) {
        if (c.what == "authorizedPreferences") {
            EXPECT_EQ(c.name, "vantrel");
        }
    }

    services->setVerifyStatus(Services::denied);
    services->scriptRequests({Services::denied});
    printedBy([&] { EXPECT_FALSE(helper->createAuthorizedPreferences()); });
    // With both verify and request denied, the third call fails before reaching
    // authorizedPreferences, so the count stays at 2.
    EXPECT_EQ(services->count("authorizedPreferences"), 2u);
}

TEST_F(AuthorizationHelperTest, ReleaseGivesUpTheAuthorizationAndTheNextRequestAsksAgain) {
    helper->releaseAuthorization();
    // Releasing with nothing held makes no calls.
    EXPECT_TRUE(services->calls().empty());

    ASSERT_TRUE(helper->requestAuthorization());
    helper->releaseAuthorization();
    EXPECT_EQ(services->count("free"), 1u);
    helper->requestAuthorization();
    EXPECT_EQ(services->dialogs(), 2u);

    // Going away gives up what is still held.
    helper.reset();
    // Destroying the helper frees the reference from the second request, making two frees.
    EXPECT_EQ(services->count("free"), 2u);
}

TEST_F(AuthorizationHelperTest, ExecuteWithPrivilegesRunsWorkOnlyWhenChangesAreAllowed) {
    struct Case {
        const char* name;
        bool lockable;
        int rights;
        bool runs;
        size_t dialogs;
        const char* printed;
    } cases[] = {
        {"preferences lockable", true, Services::success, true, 0, ""},
        {"authorization granted", false, Services::success, true, 1, ""},
        {"nothing allowed", false, Services::denied, false, 1,
         "Failed to copy rights: -60007\nFailed to obtain authorization\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        preferences = std::make_shared<test::InMemoryNetworkPreferences>();
        preferences->failLock(!c.lockable);
        services = std::make_shared<test::ScriptedAuthorizationServices>(preferences->opener());
        services->scriptRequests({c.rights});
        helper = std::make_unique<AuthorizationHelper>(services);
        bool ran = false;
        std::optional<int> result;
        EXPECT_EQ(printedBy([&] {
                      result = helper->executeWithPrivileges([&] {
                          ran = true;
                          return 7;
                      });
                  }),
                  c.printed);
        EXPECT_EQ(ran, c.runs);
        // The result wraps the work's return value, here 7.
        EXPECT_EQ(result, c.runs ? std::optional<int>(7) : std::nullopt);
        EXPECT_EQ(services->dialogs(), c.dialogs);
        // The probe lock is released when it was taken, and never waits.
        EXPECT_EQ(preferences->count("unlock"), c.lockable ? 1u : 0u);
    }
    preferences->failLock(false);
    // An exception thrown by the work propagates out of executeWithPrivileges.
    EXPECT_THROW(helper->executeWithPrivileges([]() -> int { throw std::runtime_error("work failed"); }),
                 std::runtime_error);
}

TEST_F(AuthorizationHelperTest, CannotModifyWithoutPreferences) {
    preferences->failOpen(true);
    // When the preferences cannot be opened, the helper reports that network settings cannot be
    // modified.
    EXPECT_FALSE(helper->canModifyNetworkSettings());
    // The last recorded call still carries the name "vantrel".
    EXPECT_EQ(services->calls().back().name, "vantrel");
}

}  // namespace
}  // namespace vlx
