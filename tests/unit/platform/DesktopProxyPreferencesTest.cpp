#include <gtest/gtest.h>

#include "doubles/InMemoryNetworkPreferences.h"
#include "platform/DesktopProxyPreferences.h"

namespace vlx::platform {
namespace {

using json = nlohmann::json;
using Part = DesktopProxyPreferences::Part;

// A desktop's preferences that also keep a snapshot of their own, standing in for a
// desktop whose settings need a session of their own to exist.
class SnapshotKeeping : public INetworkPreferences {
public:
    SnapshotKeeping(std::unique_ptr<INetworkPreferences> inner, std::optional<json> snapshot)
        : inner_(std::move(inner)), snapshot_(std::move(snapshot)) {}

    bool lock(bool wait) override { return inner_->lock(wait); }
    void unlock() override { inner_->unlock(); }
    std::optional<std::vector<NetworkService>> copyAllServices() override { return inner_->copyAllServices(); }
    bool hasProxiesProtocol(const std::string& id) override { return inner_->hasProxiesProtocol(id); }
    json proxiesConfiguration(const std::string& id) override { return inner_->proxiesConfiguration(id); }
    bool setProxiesConfiguration(const std::string& id, const json& c) override {
        return inner_->setProxiesConfiguration(id, c);
    }
    bool commitChanges() override { return inner_->commitChanges(); }
    bool applyChanges() override { return inner_->applyChanges(); }
    std::optional<json> desktopProxySnapshot() override { return snapshot_; }
    bool restoreDesktopProxySnapshot(const json& snapshot) override {
        restored.push_back(snapshot);
        return restoreSucceeds;
    }

    std::vector<json> restored;
    bool restoreSucceeds = true;

private:
    std::unique_ptr<INetworkPreferences> inner_;
    std::optional<json> snapshot_;
};

class DesktopProxyPreferencesTest : public ::testing::Test {
protected:
    DesktopProxyPreferencesTest() {
        gnome->addService({"lo", "lo", InterfaceType::loopback},
                          json{{"HTTPEnable", 0}, {"ExceptionsList", {"localhost", "127.0.0.0/8"}}});
        kde->addService({"lo", "lo", InterfaceType::loopback}, json{{"HTTPEnable", 0}, {"ExceptionsList", {".corp"}}});
    }

    std::unique_ptr<DesktopProxyPreferences> open(bool kdeInSession = true) {
        std::vector<Part> parts;
        parts.push_back({"GNOME", "gnome", gnome->open("vantrel"), true});
        parts.push_back({"KDE Plasma", "kde", kde->open("vantrel"), kdeInSession});
        return std::make_unique<DesktopProxyPreferences>(std::move(parts),
                                                         [this](const std::string& line) { reports.push_back(line); });
    }

    // Reads, edits and stores the service's configuration as the settings manager does.
    static bool edit(INetworkPreferences& preferences, const json& changes) {
        json configuration = preferences.proxiesConfiguration("lo");
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it->is_null()) {
                configuration.erase(it.key());
            } else {
                configuration[it.key()] = *it;
            }
        }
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
        EXPECT_EQ(DesktopProxyPreferences::namesKde(value), kde) << value;
    }
}

TEST_F(DesktopProxyPreferencesTest, EveryDesktopGetsTheModeAndKeepsItsOwnExceptions) {
    const json global{{"HTTPEnable", 1},
                      {"HTTPProxy", "127.0.0.1"},
                      {"HTTPPort", 40440},
                      {"ExceptionsList", {"*.local", "localhost"}}};
    const json disabled{{"HTTPEnable", 0}, {"HTTPProxy", nullptr}, {"HTTPPort", nullptr}};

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
    EXPECT_EQ(kde->calls(), (std::vector<std::string>{"open:vantrel", "lock", "unlock"}));
    EXPECT_EQ(gnome->committed("lo")["HTTPEnable"], 1);
}

TEST_F(DesktopProxyPreferencesTest, NoLockIsKeptWhenOneCannotBeTaken) {
    kde->failLock(true);
    auto session = open();
    EXPECT_FALSE(session->lock(false));
    EXPECT_EQ(gnome->calls(), (std::vector<std::string>{"open:vantrel", "lock", "unlock"}));
    session.reset();
    EXPECT_EQ(gnome->count("unlock"), 1u);
}

TEST_F(DesktopProxyPreferencesTest, SnapshotHoldsEachDesktopOfTheSessionInItsOwnTerms) {
    auto make = [&](std::optional<json> gnomeSnapshot, std::optional<json> kdeSnapshot, bool kdeInSession,
                    SnapshotKeeping** gnomePart = nullptr, SnapshotKeeping** kdePart = nullptr) {
        auto g = std::make_unique<SnapshotKeeping>(gnome->open("vantrel"), std::move(gnomeSnapshot));
        auto k = std::make_unique<SnapshotKeeping>(kde->open("vantrel"), std::move(kdeSnapshot));
        if (gnomePart) *gnomePart = g.get();
        if (kdePart) *kdePart = k.get();
        std::vector<Part> parts;
        parts.push_back({"GNOME", "gnome", std::move(g), true});
        parts.push_back({"KDE Plasma", "kde", std::move(k), kdeInSession});
        return std::make_unique<DesktopProxyPreferences>(std::move(parts),
                                                         [this](const std::string& line) { reports.push_back(line); });
    };
    const json gnomeOwn{{"mode", "manual"}}, kdeOwn{{"ProxyType", "1"}, {"ftpProxy", nullptr}};

    EXPECT_EQ(make(gnomeOwn, kdeOwn, true)->desktopProxySnapshot(), (json{{"gnome", gnomeOwn}, {"kde", kdeOwn}}));
    EXPECT_EQ(make(gnomeOwn, std::nullopt, false)->desktopProxySnapshot(),
              (json{{"gnome", gnomeOwn}, {"kde", nullptr}}));
    // A desktop of the session that cannot be read makes the whole snapshot unusable.
    EXPECT_EQ(make(std::nullopt, kdeOwn, true)->desktopProxySnapshot(), std::nullopt);
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to read the GNOME proxy settings"});

    // Each part goes back to its own desktop, whether or not it is in the session now.
    SnapshotKeeping *gnomePart = nullptr, *kdePart = nullptr;
    auto session = make(gnomeOwn, kdeOwn, false, &gnomePart, &kdePart);
    EXPECT_TRUE(session->restoreDesktopProxySnapshot(json{{"gnome", gnomeOwn}, {"kde", kdeOwn}}));
    EXPECT_EQ(gnomePart->restored, std::vector<json>{gnomeOwn});
    EXPECT_EQ(kdePart->restored, std::vector<json>{kdeOwn});

    EXPECT_TRUE(session->restoreDesktopProxySnapshot(json{{"gnome", nullptr}, {"kde", kdeOwn}}));
    EXPECT_EQ(gnomePart->restored.size(), 1u);

    reports.clear();
    kdePart->restoreSucceeds = false;
    EXPECT_FALSE(session->restoreDesktopProxySnapshot(json{{"gnome", gnomeOwn}, {"kde", kdeOwn}}));
    EXPECT_EQ(gnomePart->restored.size(), 2u);
    EXPECT_EQ(reports, std::vector<std::string>{"Failed to restore the KDE Plasma proxy settings"});
    EXPECT_FALSE(session->restoreDesktopProxySnapshot(json::array()));
}

}  // namespace
}  // namespace vlx::platform
