/*
 * Tests VlxSettings over a JsonFileUserDefaults store kept in a JSON file inside a temporary
 * environment. The fixture wires one store into one VlxSettings. The tests then write through the
 * settings object, through the raw store, or from forked processes, and read the results back.
 * They cover defaults, range and exact-match parsing, sharing between objects and processes,
 * concurrent writes, corrupt files, failed saves, and stale temporary files. Reports and
 * save-failure notices reach the test only through the callbacks set on the store.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <filesystem>
#include <iostream>
#include <memory>

#include "platform/files/JsonFileUserDefaults.h"
#include "settings/VlxSettings.h"
#include "support/FullFolder.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;
using platform::JsonFileUserDefaults;

// Members initialise in declaration order, so env must come before storePath, storePath before
// store, and store before settings.
class VlxSettingsTest : public ::testing::Test {
protected:
    test::TempEnv env;
    // This is the same relative path that StandardStoreLivesInConfigHome expects a
    // default-constructed VlxSettings to use.
    std::string storePath = env.path("config/vantrel/defaults.json");
    std::shared_ptr<JsonFileUserDefaults> store = std::make_shared<JsonFileUserDefaults>(storePath);
    VlxSettings settings{store};
};

TEST_F(VlxSettingsTest, EmptyStoreReadsDefaults) {
    EXPECT_EQ(settings.credentialsLink(), "");
    EXPECT_EQ(settings.port(), 40440);
    EXPECT_EQ(settings.systemTrafficForwarding(), SystemTrafficForwarding::DISABLED);
    EXPECT_FALSE(settings.autostart());
    EXPECT_FALSE(settings.autoConnect());
}

// stored is long long so that negatives and values above the int range can be passed. Traced
// cases: 0, -1, 65536 and 70000 read as 40440, while 1 and 65535 are kept as the accepted bounds.
TEST_F(VlxSettingsTest, PortOutsideValidRangeReadsAsDefault) {
    struct Case {
        long long stored;
        int read;
    } cases[] = {{0, 40440}, {8080, 8080}, {1, 1}, {65535, 65535}, {-1, 40440}, {65536, 40440}, {70000, 40440}};
    for (const auto& c : cases) {
        settings.setPort(c.stored);
        EXPECT_EQ(settings.port(), c.read) << c.stored;
    }
    // This writes past setPort straight into the store, so the non-numeric value reaches the
    // reader and falls back to 40440.
    store->setString(VlxSettings::Keys::port, "not a number");
    EXPECT_EQ(settings.port(), 40440);
}

// Only exact lowercase raw values map to a mode. "PAC", "Global", " pac" and "" all read as
// DISABLED.
TEST_F(VlxSettingsTest, ForwardingMatchesRawValueExactly) {
    struct Case {
        const char* stored;
        SystemTrafficForwarding read;
    } cases[] = {{"pac", SystemTrafficForwarding::PAC},           {"global", SystemTrafficForwarding::GLOBAL},
                 {"disabled", SystemTrafficForwarding::DISABLED}, {"PAC", SystemTrafficForwarding::DISABLED},
                 {"Global", SystemTrafficForwarding::DISABLED},   {" pac", SystemTrafficForwarding::DISABLED},
                 {"", SystemTrafficForwarding::DISABLED}};
    for (const auto& c : cases) {
        store->setString(VlxSettings::Keys::systemTrafficForwarding, c.stored);
        EXPECT_EQ(settings.systemTrafficForwarding(), c.read) << c.stored;
    }
    settings.setSystemTrafficForwarding(SystemTrafficForwarding::GLOBAL);
    // The literal key pins the on-disk name and the lowercase raw value that the setter writes.
    EXPECT_EQ(store->string("VLX_SystemTrafficForwarding"), "global");
}

// earlier exists before the writes yet sees them, so VlxSettings keeps no private copy of values
// read from the shared store.
TEST_F(VlxSettingsTest, TwoObjectsAlwaysAgree) {
    VlxSettings earlier(store);
    VlxSettings later(store);
    later.setCredentialsLink("https://example/link");
    later.setAutoConnect(true);
    EXPECT_EQ(earlier.credentialsLink(), "https://example/link");
    EXPECT_TRUE(earlier.autoConnect());
}

TEST_F(VlxSettingsTest, ValuesSurviveAProcessRestart) {
    // The child writes through a store of its own and saves. It then leaves with _exit so that it
    // runs no destructors or test teardown copied from the parent.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        VlxSettings writer(std::make_shared<JsonFileUserDefaults>(storePath));
        writer.setCredentialsLink("https://cfg/link");
        writer.setPort(41000);
        writer.setSystemTrafficForwarding(SystemTrafficForwarding::PAC);
        writer.setAutostart(true);
        writer.save();
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A crash or non-zero exit in the child would make the reads below meaningless, so this is an
    // ASSERT.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    VlxSettings reader(std::make_shared<JsonFileUserDefaults>(storePath));
    EXPECT_EQ(reader.credentialsLink(), "https://cfg/link");
    EXPECT_EQ(reader.port(), 41000);
    EXPECT_EQ(reader.systemTrafficForwarding(), SystemTrafficForwarding::PAC);
    EXPECT_TRUE(reader.autostart());
    // The store already in use sees the other process's writes too.
    EXPECT_EQ(settings.port(), 41000);
}

// The two children and the parent each write 100 distinct keys at the same time, and a fresh store
// must then hold all 300. Each write therefore has to merge with the file's current contents;
// rewriting a stale in-memory copy would drop keys.
TEST_F(VlxSettingsTest, TwoProcessesWritingAtOnceLoseNoKey) {
    constexpr int perProcess = 100;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            JsonFileUserDefaults own(storePath);
            for (int i = 0; i < perProcess; ++i) own.setInteger("k" + std::to_string(p) + "_" + std::to_string(i), i);
            _exit(0);
        }
        children.push_back(child);
    }
    // The parent writes while the children are still running, so three writers overlap.
    for (int i = 0; i < perProcess; ++i) store->setInteger("parent_" + std::to_string(i), i);
    for (pid_t c : children) waitpid(c, nullptr, 0);

    JsonFileUserDefaults fresh(storePath);
    for (int i = 0; i < perProcess; ++i) {
        EXPECT_EQ(fresh.integer("k0_" + std::to_string(i)), i);
        EXPECT_EQ(fresh.integer("k1_" + std::to_string(i)), i);
        EXPECT_EQ(fresh.integer("parent_" + std::to_string(i)), i);
    }
}

TEST_F(VlxSettingsTest, CorruptStoreIsKeptAsideAndReported) {
    test::writeFile(storePath, "{\"VLX_Port\": 8080, broken");
    std::vector<std::string> reports;
    // The reporter is set before the first read, so the corruption report arrives directly rather
    // than later.
    store->setReporter([&](const std::string& m) { reports.push_back(m); });

    EXPECT_EQ(settings.port(), 40440);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("kept as"), std::string::npos);

    std::vector<std::string> corrupt;
    for (const auto& e : fs::directory_iterator(fs::path(storePath).parent_path())) {
        // Only the prefix is matched because the suffix after "corrupt-" is chosen by the store.
        if (e.path().filename().string().starts_with("defaults.json.corrupt-")) corrupt.push_back(e.path());
    }
    ASSERT_EQ(corrupt.size(), 1u);
    EXPECT_EQ(test::readFile(corrupt[0]), "{\"VLX_Port\": 8080, broken");

    // New values go to a fresh file; the kept copy is never overwritten.
    settings.setPort(9000);
    // A fresh store reading 9000 shows that the new value went into a newly written defaults.json.
    EXPECT_EQ(VlxSettings(std::make_shared<JsonFileUserDefaults>(storePath)).port(), 9000);
    EXPECT_EQ(test::readFile(corrupt[0]), "{\"VLX_Port\": 8080, broken");
}

TEST_F(VlxSettingsTest, ReportsMadeBeforeAReporterArriveLater) {
    // A JSON array is not accepted as a store. The read made before any reporter exists still
    // reports, and the report is delivered exactly once when the reporter is set.
    test::writeFile(storePath, "[1,2,3]");
    EXPECT_EQ(settings.credentialsLink(), "");
    std::vector<std::string> reports;
    store->setReporter([&](const std::string& m) { reports.push_back(m); });
    EXPECT_EQ(reports.size(), 1u);
}

TEST_F(VlxSettingsTest, ASaveThatFailsIsToldOnceWithTheFolderAndEachSaveLogged) {
    const std::string folder = env.path("config/vantrel");
    struct Case {
        const char* name;
        // With full false, the case instead writes a regular file at the folder path, so each save
        // fails with "Not a directory".
        bool full;  // a full file system there; else a file where the folder should be
        const char* cause;
    } cases[] = {
        {"a file where the settings folder should be", false, "Not a directory"},
        {"a full settings folder", true, "No space left on device"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        auto unsaved = std::make_shared<JsonFileUserDefaults>(storePath);
        std::vector<std::string> told, reports;
        unsaved->setReporter([&](const std::string& m) { reports.push_back(m); });
        std::unique_ptr<test::FullFolder> full;
        if (c.full) {
            full = std::make_unique<test::FullFolder>(folder);
            // When FullFolder cannot be set up, the case is skipped with its reason printed rather
            // than failing.
            if (!full->available()) {
                std::cout << "[ SKIPPED  ] " << c.name << ": " << full->reason() << "\n";
                continue;
            }
        } else {
            test::writeFile(folder, "not a folder");
        }
        VlxSettings changed(unsaved);
        // This save fails before any listener exists.
        changed.setPort(9000);
        // Told when a listener comes, not before.
        unsaved->setSaveFailureListener([&](const std::string& where) { told.push_back(where); });
        changed.setAutostart(true);
        changed.setPort(9001);
        // Three saves failed, but told holds one entry: the earlier failure is delivered on
        // registration, and later failures in the same failing run are not told again.
        EXPECT_EQ(told, std::vector<std::string>{folder});
        // One report is logged per failed save: setPort(9000), setAutostart and setPort(9001).
        ASSERT_EQ(reports.size(), 3u);
        EXPECT_EQ(reports[2], "Setting VLX_Port not saved to " + storePath + ": " + c.cause);
        // synchronize returns false while the last save has failed.
        EXPECT_FALSE(unsaved->synchronize());

        // A save that works again, then one that fails again: told again.
        full.reset();
        fs::remove_all(folder);
        changed.setPort(9002);
        EXPECT_TRUE(unsaved->synchronize());
        // A successful save tells no one.
        EXPECT_EQ(told.size(), 1u);
        fs::remove_all(folder);
        test::writeFile(folder, "not a folder");
        changed.setPort(9003);
        // Failing again after a success starts a new failing run, so the folder is told once more.
        EXPECT_EQ(told, (std::vector<std::string>{folder, folder}));
        fs::remove_all(folder);
    }
}

TEST_F(VlxSettingsTest, AWriteCutShortByAnEndedProcessIsRemovedWhenTheStoreIsMade) {
    const pid_t ended = ::fork();
    // The child exits at once and is reaped, so its pid no longer belongs to a live process.
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // Temporary files are named storePath.tmp-<pid>-<suffix>. This one carries the ended pid, and
    // the next one carries this process's own pid.
    const std::string left = storePath + ".tmp-" + std::to_string(ended) + "-Ab12Cd";
    const std::string working = storePath + ".tmp-" + std::to_string(::getpid()) + "-Ab12Cd";
    test::writeFile(left, "{\"VLX_Port\": 9000");
    test::writeFile(working, "{}");

    auto fresh = std::make_shared<JsonFileUserDefaults>(storePath);
    std::vector<std::string> reports;
    fresh->setReporter([&](const std::string& m) { reports.push_back(m); });
    EXPECT_FALSE(fs::exists(left));
    // Files whose pid is still running are left alone.
    EXPECT_TRUE(fs::exists(working)) << "its writer is at work";
    // The removal happens when the store is constructed, and its report is delivered once the
    // reporter is set.
    EXPECT_EQ(reports, std::vector<std::string>{"Removed unfinished writes of " + storePath +
                                                " left by a process that ended: " + fs::path(left).filename().string()});
}

TEST_F(VlxSettingsTest, StandardStoreLivesInConfigHome) {
    // Default construction and VlxSettings::load() both resolve to the standard path inside env.
    VlxSettings standard;
    standard.setPort(12345);
    EXPECT_TRUE(fs::exists(env.path("config/vantrel/defaults.json")));
    EXPECT_EQ(VlxSettings::load()->port(), 12345);
}

TEST(SystemTrafficForwarding, RawValuesRoundTrip) {
    for (auto mode : allSystemTrafficForwardings) {
        EXPECT_EQ(systemTrafficForwardingFromRaw(rawValue(mode)), mode);
    }
    // Unlike the settings accessor, which falls back to DISABLED, the raw parser yields an empty
    // result for the capitalised "Disabled".
    EXPECT_FALSE(systemTrafficForwardingFromRaw("Disabled"));
}

}  // namespace
}  // namespace vlx
