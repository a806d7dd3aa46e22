/*
 * Tests DesktopProxyPreferences, which stands for several desktops' proxy settings at once. Each
 * Part pairs a display name and an id with its own INetworkPreferences (here in-memory doubles)
 * and a flag for whether the desktop is in the current session. Edits, commits and applies reach
 * only desktops in the session, while locks are taken on every desktop. Each failure is sent to
 * the report callback as a line naming that desktop, and the other desktops are still handled.
 * Snapshots are JSON objects keyed by part id.
 */
#include <gtest/gtest.h>

#include "doubles/InMemoryNetworkPreferences.h"
#include "platform/desktopproxy/DesktopProxyPreferences.h"

namespace vlx::platform {
namespace {

using json = nlohmann::json;
using Part = DesktopProxyPreferences::Part;

class DesktopProxyPreferencesTest : public ::testing::Test {
protected:
    // Each double starts with a loopback service holding a different exception list, so the tests
    // can tell whether one desktop's exceptions leaked into the other.
    DesktopProxyPreferencesTest() {
        gnome->addService({"lo", "lo", InterfaceType::loopback},
                          json{{"HTTPEnable", 0}, {"ExceptionsList", {"localhost", "127.0.0.0/8"}}});
        kde->addService({"lo", "lo", InterfaceType::loopback}, json{{"HTTPEnable", 0}, {"ExceptionsList", {".corp"}}});
    }

    std::unique_ptr<DesktopProxyPreferences> open(bool kdeInSession = true) {
        std::vector<Part> parts;
        // The display name goes into report lines and the id into snapshot keys; the last field
        // marks the desktop as in the session.
        parts.push_back({"GNOME", "gnome", gnome->open("vantrel"), true});
        parts.push_back({"KDE Plasma", "kde", kde->open("vantrel"), kdeInSession});
        return std::make_unique<DesktopProxyPreferences>(std::move(parts),
                                                         [this](const std::string& line) { reports.push_back(line); });
    }

    // Reads, edits and stores the service's configuration as the settings manager does.
    static bool edit(INetworkPreferences& preferences, const json& changes) {
        // A null in changes deletes the key, as "disabled" does with HTTPProxy and HTTPPort; other
        // values overwrite.
        json configuration = preferences.proxiesConfiguration("lo");
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null()) {
                configuration.erase(it.key());
            } else {
                configuration[it.key()] = *it;
            }
        }
        // The commit runs only if the set succeeded.
        return preferences.setProxiesConfiguration("lo", configuration) && preferences.commitChanges();
    }

    std::shared_ptr<test::InMemoryNetworkPreferences> gnome = std::make_shared<test::InMemoryNetworkPreferences>();
    std::shared_ptr<test::InMemoryNetworkPreferences> kde = std::make_shared<test::InMemoryNetworkPreferences>();
    std::vector<std::string> reports;
};

TEST(DesktopProxyPreferencesSession, KdeIsNamedByTheCurrentDesktopList) {
    const std::pair<const char*, bool> cases[] = {
        {"KDE", true}, {"kde", true},       {"ubuntu:GNOME", false}, {"X-Generic:KDE", true},
        {"", false},   {"KDE-like", false}, {"XFCE", false},         {"GNOME:kde:", true},
    };
    for (const auto& [value, kde] : cases) {
        // Matches a whole colon-separated entry, case-insensitively. "KDE-like" does not count,
        // the empty entry in "GNOME:kde:" is skipped, and an empty value names nothing.
        EXPECT_EQ(DesktopProxyPreferences::namesKde(value), kde) << value;
    }
}

TEST_F(DesktopProxyPreferencesTest, EveryDesktopGetsTheModeAndKeepsItsOwnExceptions) {
    const json global{{"HTTPEnable", 1},
                      {"HTTPProxy", "127.0.0.1"},
                      {"HTTPPort", 40440},
                      {"ExceptionsList", {"*.local", "localhost"}}};
    const json disabled{{"HTTPEnable", 0}, {"HTTPProxy", nullptr}, {"HTTPPort", nullptr}};

    // Changes that leave ExceptionsList out leave each desktop's own list as it was.
    ASSERT_TRUE(edit(*open(), disabled));
    EXPECT_EQ(gnome->committed("lo"), (json{{"HTTPEnable", 0}, {"ExceptionsList", {"localhost", "127.0.0.0/8"}}}));
    EXPECT_EQ(kde->committed("lo"), (json{{"HTTPEnable", 0}, {"ExceptionsList", {".corp"}}}));

    ASSERT_TRUE(edit(*open(), global));
    EXPECT_EQ(gnome->committed("lo"), global);
    EXPECT_EQ(kde->committed("lo"), global);

    // GNOME already holding the mode says nothing about KDE: it still gets every value.
    ASSERT_TRUE(edit(*kde->open("someone else"), disabled));
    ASSERT_EQ(kde->committed("lo")["HTTPEnable"], 0);
    ASSERT_TRUE(edit(*open(), global));
    EXPECT_EQ(kde->committed("lo"), global);
    EXPECT_TRUE(reports.empty()) << testing::PrintToString(reports);
}

TEST_F(DesktopProxyPreferencesTest, OneDesktopsFailedWriteIsNamedAndTheOtherStillWritten) {
    kde->failCommit(true);
    auto session = open();
    // The failing KDE commit makes the whole edit fail, yet GNOME's commit went through and only
    // KDE is reported.
    EXPECT_FALSE(edit(*session, json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}}));
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to write the KDE Plasma proxy settings"});
    EXPECT_EQ(gnome->committed("lo")["HTTPEnable"], 1);

    kde->failCommit(false);
    gnome->failSetFor("lo");
    reports.clear();
    EXPECT_FALSE(open()->setProxiesConfiguration("lo", json{{"HTTPEnable", 0}}));
    EXPECT_EQ(reports, std::vector<std::string>{"The GNOME proxy settings cannot hold the configuration of lo"});

    gnome->failApply(true);
    reports.clear();
    EXPECT_FALSE(open()->applyChanges());
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to apply the GNOME proxy settings"});
}

TEST_F(DesktopProxyPreferencesTest, ADesktopOutsideTheSessionIsLockedButNeverWritten) {
    auto session = open(false);
    ASSERT_TRUE(session->lock(true));
    ASSERT_TRUE(edit(*session, json{{"HTTPEnable", 1}, {"HTTPProxy", "127.0.0.1"}, {"HTTPPort", 40440}}));
    ASSERT_TRUE(session->applyChanges());
    session->unlock();
    // The out-of-session desktop sees only open, lock and unlock: no set, commit or apply reaches
    // it.
    EXPECT_EQ(kde->calls(), (std::vector<std::string>{"open:vantrel", "lock", "unlock"}));
    EXPECT_EQ(gnome->committed("lo")["HTTPEnable"], 1);
}

TEST_F(DesktopProxyPreferencesTest, NoLockIsKeptWhenOneCannotBeTaken) {
    kde->failLock(true);
    auto session = open();
    EXPECT_FALSE(session->lock(false));
    // KDE's lock failing releases the GNOME lock taken before it, and destroying the session does
    // not release it a second time.
    EXPECT_EQ(gnome->calls(), (std::vector<std::string>{"open:vantrel", "lock", "unlock"}));
    session.reset();
    EXPECT_EQ(gnome->count("unlock"), 1u);
}

TEST_F(DesktopProxyPreferencesTest, SnapshotHoldsEachDesktopOfTheSessionInItsOwnTerms) {
    const json gnomeOwn = *gnome->open("probe")->desktopProxySnapshot();
    const json kdeOwn = *kde->open("probe")->desktopProxySnapshot();
    ASSERT_NE(gnomeOwn, kdeOwn);

    EXPECT_EQ(open(true)->desktopProxySnapshot(), (json{{"gnome", gnomeOwn}, {"kde", kdeOwn}}));
    // A desktop outside the session is null in the snapshot rather than read.
    EXPECT_EQ(open(false)->desktopProxySnapshot(), (json{{"gnome", gnomeOwn}, {"kde", nullptr}}));
    // A desktop of the session that cannot be read makes the whole snapshot unusable.
    gnome->failSnapshot(true);
    EXPECT_EQ(open(true)->desktopProxySnapshot(), std::nullopt);
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to read the GNOME proxy settings"});

    // Each part goes back to its own desktop, whether or not it is in the session now.
    const json gnomeSaved{{"lo", {{"HTTPEnable", 1}, {"HTTPProxy", "gnome.test"}, {"ExceptionsList", nullptr}}}};
    const json kdeSaved{{"lo", {{"HTTPEnable", 1}, {"HTTPProxy", "kde.test"}, {"ExceptionsList", nullptr}}}};
    auto session = open(false);
    EXPECT_TRUE(session->restoreDesktopProxySnapshot(json{{"gnome", gnomeSaved}, {"kde", kdeSaved}}));
    // Restore reaches KDE even though it is outside the session. A null value in a saved part
    // removes that key, here ExceptionsList.
    EXPECT_EQ(gnome->committed("lo"), (json{{"HTTPEnable", 1}, {"HTTPProxy", "gnome.test"}}));
    EXPECT_EQ(kde->committed("lo"), (json{{"HTTPEnable", 1}, {"HTTPProxy", "kde.test"}}));

    // A null part leaves its desktop alone.
    EXPECT_TRUE(session->restoreDesktopProxySnapshot(json{{"gnome", nullptr}, {"kde", kdeSaved}}));
    EXPECT_EQ(gnome->count("restore"), 1u);

    reports.clear();
    kde->failRestore(true);
    // KDE's failure fails the whole restore and is reported, but GNOME is restored anyway. Keys
    // the snapshot leaves out, like HTTPProxy, keep their current value.
    EXPECT_FALSE(session->restoreDesktopProxySnapshot(json{{"gnome", gnomeOwn}, {"kde", kdeOwn}}));
    EXPECT_EQ(gnome->count("restore"), 2u) << "the other desktop is still put back";
    EXPECT_EQ(gnome->committed("lo"),
              (json{{"HTTPEnable", 0}, {"HTTPProxy", "gnome.test"}, {"ExceptionsList", {"localhost", "127.0.0.0/8"}}}))
        << "key for key: a key the snapshot does not name stays";
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to restore the KDE Plasma proxy settings"});
    // A snapshot that is not an object is refused.
    EXPECT_FALSE(session->restoreDesktopProxySnapshot(json::array()));
}

}  // namespace
}  // namespace vlx::platform
