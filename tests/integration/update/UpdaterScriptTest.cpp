#include <gtest/gtest.h>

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

    void SetUp() override {
        test::writeBundle(staged, 12, test::markerExecutable(12));
        PrivateTempFolder work("vlx-update-");
        work.release();  // the script removes it
        UpdaterScript::launch(*bed.runner, bed.bundlePath, staged, bed.bundlePath, work.path());
        auto launches = bed.runner->launches();
        ASSERT_EQ(launches.size(), 1u);
        ASSERT_EQ(launches[0].program, "/bin/bash");
        arguments = launches[0].arguments;
        ASSERT_EQ(arguments.size(), 7u);
    }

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
    // The aside place is taken by a folder with content, so the old bundle cannot go there.
    test::writeFile(arguments[5] + "/occupied", "x");
    EXPECT_EQ(runScriptAfterOldBuildEnded(), 0);

    ASSERT_TRUE(test::waitForFile(marker(11)));
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_FALSE(fs::exists(staged));
}

}  // namespace
}  // namespace vlx
