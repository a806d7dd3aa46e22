#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <thread>

#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/files/FileDescriptor.h"
#include "platform/process/PosixProcessRunner.h"
#include "support/TcpPorts.h"
#include "support/UpdateArchives.h"
#include "support/UpdaterTestBed.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdateWorkFolders.h"
#include "update/UpdaterScript.h"

extern char** environ;

namespace vlx {
namespace {

namespace fs = std::filesystem;
using test::UpdaterTestBed;

// A child standing in for the running application: it lives until ended.
class StandInProcess {
public:
    StandInProcess() {
        char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("600"), nullptr};
        if (posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~StandInProcess() {
        end();
        reap();
    }
    pid_t pid() const { return pid_; }
    // Ends it without collecting its exit status: it stays a zombie meanwhile.
    void end() {
        if (pid_ > 0 && !ended_) ::kill(pid_, SIGKILL);
        ended_ = true;
    }
    void reap() {
        if (pid_ > 0 && !reaped_) ::waitpid(pid_, nullptr, 0);
        reaped_ = true;
    }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    bool reaped_ = false;
};

// A listening TCP socket without close-on-exec, as a careless server would leave it.
platform::FileDescriptor inheritableListeningSocket() { return test::listeningSocket(test::loopbackAddress(), 0); }

class UpdaterScriptTest : public ::testing::Test {
protected:
    // Quotes, a dollar sign, command substitutions and spaces: anything pasted into script
    // text would break or run.
    static constexpr const char* hostileFolder =
        "apps/it's \"quoted\" $HOME $(cd \"$VLX_TEST_MARKER_DIR\"; touch pwned) `cd \"$VLX_TEST_MARKER_DIR\"; touch "
        "pwned2`";

    test::TempEnv scratch;
    UpdaterTestBed bed{scratch.path(hostileFolder)};
    std::string staged = bed.installFolder + "/.vlx-update-staged-TEST.app";
    std::vector<std::string> arguments;

    void SetUp() override { stageAndLaunch(test::markerExecutable(12)); }

    // Stages a build 12 running program and records the script's start for it.
    void stageAndLaunch(const std::string& program) {
        test::writeBundle(staged, 12, program);
        PrivateTempFolder work("vlx-update-");
        work.release();  // the script removes it
        UpdaterScript::Proof proof;
        proof.instanceLockPath = lockPath();
        proof.failureNotePath = notePath();
        proof.proofPath = bed.env.path("runtime/com.vantrel.app.started");
        proof.failedBuild = 12;
        proof.timing.settleTime = std::chrono::seconds(1);
        UpdaterScript::launch(*bed.runner, bed.bundlePath, staged, bed.bundlePath, work.path(), proof);
        auto launches = bed.runner->launches();
        ASSERT_FALSE(launches.empty());
        ASSERT_EQ(launches.back().program, "/bin/bash");
        arguments = launches.back().arguments;
        ASSERT_EQ(arguments.size(), 17u);
    }

    std::string lockPath() const { return bed.env.path("runtime/com.vantrel.app.lock"); }
    std::string notePath() const { return bed.env.path("runtime/com.vantrel.app.update-failed"); }

    // Runs the recorded script for real, waiting on the given process instead of ours.
    int runScript(pid_t oldProcess) {
        auto args = arguments;
        args[1] = std::to_string(oldProcess);
        return platform::PosixProcessRunner().run("/bin/bash", args).exitCode;
    }
    // Runs the script once the stand-in for the old build has ended and been reaped.
    int runScriptAfterOldBuildEnded() {
        StandInProcess old;
        old.end();
        old.reap();
        return runScript(old.pid());
    }

    std::string marker(int build) const { return bed.markerDir + "/started-" + std::to_string(build); }
};

TEST_F(UpdaterScriptTest, ReplacesTheBundleAtAHostilePathAndStartsTheNewBuild) {
    auto socket = inheritableListeningSocket();
    ASSERT_TRUE(socket);
    EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
    std::string started = test::readFile(marker(12));
    EXPECT_NE(started.find("build=12"), std::string::npos);
    EXPECT_EQ(started.find("socket:"), std::string::npos) << started;
    // Neither the staged nor the old bundle stays, nor the script and its work folder.
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_FALSE(fs::exists(arguments[0]));
    EXPECT_FALSE(fs::exists(arguments[6]));
    // Nothing in the path ran as a command.
    EXPECT_EQ(test::folderEntries(bed.markerDir), std::vector<std::string>{"started-12"});
}

TEST_F(UpdaterScriptTest, WaitsForTheRunningProcessToEnd) {
    StandInProcess old;
    auto script = std::async(std::launch::async, [&] { return runScript(old.pid()); });

    // While the old build runs, nothing is replaced.
    EXPECT_EQ(script.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_TRUE(fs::exists(staged));

    old.end();
    old.reap();
    EXPECT_EQ(script.get(), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
}

TEST_F(UpdaterScriptTest, AZombieCountsAsEnded) {
    StandInProcess old;
    old.end();  // not reaped: the process table still lists it
    EXPECT_EQ(runScript(old.pid()), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
}

TEST_F(UpdaterScriptTest, PutsTheOldBuildBackAndStartsItWhenTheNewOneCannotMoveIn) {
    // The staged bundle vanished: moving it in fails after the old one went aside.
    fs::remove_all(staged);
    EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

    ASSERT_TRUE(test::waitForFile(marker(11)));
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_FALSE(fs::exists(arguments[6]));
}

TEST_F(UpdaterScriptTest, KeepsTheOldBuildWhenItCannotBeMovedAside) {
    // The aside place is taken by a folder with content, so the old bundle cannot go there
    // where the bundles are moved one at a time (a system without a one-step swap).
    arguments[11].clear();
    test::writeFile(arguments[5] + "/occupied", "x");
    EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

    ASSERT_TRUE(test::waitForFile(marker(11)));
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_FALSE(fs::exists(staged));
}

// The test build's start marker script without its first line, to run after other commands.
std::string markerBody(int build) {
    const std::string program = test::markerExecutable(build);
    return program.substr(program.find('\n') + 1);
}

TEST_F(UpdaterScriptTest, PutsTheOldBuildBackWhenTheNewOneNeverHoldsTheLock) {
    struct Case {
        const char* name;
        std::string program;
        const char* patienceSeconds;
    } cases[] = {
        {"ends at once", "#!/bin/bash\necho $$ > \"$VLX_TEST_MARKER_DIR/tried-12\"\nexit 127\n", "30"},
        {"hangs without taking it", "#!/bin/bash\necho $$ > \"$VLX_TEST_MARKER_DIR/tried-12\"\nexec sleep 600\n", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bed.markerDir);
        fs::create_directories(bed.markerDir);
        stageAndLaunch(c.program);
        arguments[10] = c.patienceSeconds;

        EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

        ASSERT_TRUE(test::waitForFile(marker(11)));
        EXPECT_EQ(bed.installedBuild(), 11);
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_FALSE(fs::exists(arguments[6]));
        // The new build ran, and does not run on beside the old one.
        const std::string tried = test::readFile(bed.markerDir + "/tried-12");
        ASSERT_FALSE(tried.empty());
        EXPECT_NE(::kill(std::stoi(tried), 0), 0);
        // The restarted build learns which build failed, and that it did not start.
        EXPECT_EQ(test::readFile(notePath()), "12\nnot-started\n");
        fs::remove(notePath());
    }
}

TEST_F(UpdaterScriptTest, ANewBuildThatFailsStaysWhenTheOldOneCannotGoBack) {
    // Bundles moved one at a time; the failing build takes the old bundle set aside with it.
    stageAndLaunch("#!/bin/bash\nrm -rf -- \"${0%/*/*/*/*}\"/.vlx-update-old-*.app\nexit 127\n");
    arguments[11].clear();
    EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

    EXPECT_EQ(bed.installedBuild(), 12) << "neither build left in place";
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_FALSE(fs::exists(notePath())) << "no build was taken back";
}

TEST_F(UpdaterScriptTest, KeepsTheOldBundleAsideUntilTheNewBuildFinishesStarting) {
    // The new build takes the lock and finishes starting only once the test says so.
    stageAndLaunch("#!/bin/bash\nuntil [[ -e \"$VLX_TEST_MARKER_DIR/go\" ]]; do sleep 0.05; done\n" + markerBody(12));
    StandInProcess old;
    old.end();
    old.reap();
    auto script = std::async(std::launch::async, [&] { return runScript(old.pid()); });

    // Swapped in and started, yet the old bundle stays beside it and the script waits.
    for (int i = 0; i < 600 && bed.installedBuild() != 12; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(bed.installedBuild(), 12);
    // Only the one-step exchange leaves the old build under the staged name; the fallback
    // of one rename at a time would show a .vlx-update-old-* entry here instead.
    EXPECT_EQ(test::folderEntries(bed.installFolder),
              (std::vector<std::string>{".vlx-update-staged-TEST.app", ".vlx-update-trial", "vantrel.app"}))
        << "the old bundle stays beside the new one, named in the trial";
    EXPECT_EQ(UpdaterTestBed::buildAt(staged), UpdaterTestBed::runningBuild);
    EXPECT_EQ(script.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

    test::writeFile(bed.markerDir + "/go", "");
    EXPECT_EQ(script.get(), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_FALSE(fs::exists(notePath()));
}

TEST_F(UpdaterScriptTest, TheInstalledPathNeverStandsEmptyWhileTheBuildsAreSwapped) {
    // A kill -9 between two renames would leave no bundle to start: the swap and the way
    // back are each one step. Watched from beside the script for as long as it runs.
    struct Case {
        const char* name;
        std::string program;
        int installedAfterwards;
    } cases[] = {
        {"the new build starts", test::markerExecutable(12), 12},
        {"the new build ends at once and the old one goes back", "#!/bin/bash\nexit 127\n", 11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(bed.bundlePath);
        test::writeBundle(bed.bundlePath, 11, test::markerExecutable(11));
        stageAndLaunch(c.program);
        std::atomic<bool> done{false};
        std::atomic<int> missing{0};
        std::thread watcher([&] {
            const std::string executable = bed.bundlePath + "/Contents/bin/vantrel";
            while (!done) {
                if (::access(executable.c_str(), X_OK) != 0) ++missing;
            }
        });
        const int rc = runScriptAfterOldBuildEnded();
        done = true;
        watcher.join();
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(missing.load(), 0);
        EXPECT_EQ(bed.installedBuild(), c.installedAfterwards);
        ASSERT_TRUE(test::waitForFile(marker(c.installedAfterwards)));
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        fs::remove_all(bed.markerDir);
        fs::create_directories(bed.markerDir);
        fs::remove(notePath());
    }
}

TEST_F(UpdaterScriptTest, StartUpCleanupRemovesLeftBundlesButNotThoseAScriptStillUses) {
    // Left by updates cut short, and a link of such a name that is someone else's doing.
    test::writeBundle(bed.installFolder + "/.vlx-update-staged-LEFT.app", 12, "x");
    test::writeBundle(bed.installFolder + "/.vlx-update-old-LEFT.app", 10, "x");
    test::writeFile(bed.env.path("elsewhere/keep"), "x");
    fs::create_directory_symlink(bed.env.path("elsewhere"), bed.installFolder + "/.vlx-update-staged-LINK.app");

    StandInProcess running;
    auto script = std::async(std::launch::async, [&] { return runScript(running.pid()); });
    // Once the script holds its bundles and then its trial, another flock on them fails.
    // The trial is looked for first: flock(1) would make a file of a name not there yet.
    const std::string trial = bed.installFolder + "/.vlx-update-trial";
    auto heldByScript = [](const std::string& path) {
        return fs::exists(path) &&
               platform::PosixProcessRunner().run("/usr/bin/flock", {"-n", path, "true"}).exitCode == 1;
    };
    bool held = false;
    for (int i = 0; i < 1500 && !held; ++i) {
        held = heldByScript(trial) && heldByScript(staged);
        if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(held);

    // The script's trial is open before the old build has ended; held by the script, it
    // does not stop the cleanup.
    EXPECT_EQ(UpdateWorkFolders::removeStaleBundles(bed.bundlePath), 2u);
    EXPECT_EQ(test::folderEntries(bed.installFolder),
              (std::vector<std::string>{".vlx-update-staged-LINK.app", ".vlx-update-staged-TEST.app",
                                        ".vlx-update-trial", "vantrel.app"}));
    EXPECT_TRUE(fs::exists(bed.env.path("elsewhere/keep")));

    running.end();
    running.reap();
    EXPECT_EQ(script.get(), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
}

}  // namespace
}  // namespace vlx
