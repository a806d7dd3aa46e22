// The new build proves itself by a real start, and a trial its updater script left
// unfinished is settled by the launcher beside the bundle: real bundles of stand-in
// builds, the real script and launcher under bash, kill -9 where a logout would hit.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "doubles/ScriptedHttpClient.h"
#include "platform/process/PosixProcessRunner.h"
#include "support/ChildProcess.h"
#include "support/UpdateArchives.h"
#include "support/UpdaterTestBed.h"
#include "update/PrivateTempFolder.h"
#include "update/Updater.h"
#include "update/UpdaterScript.h"
#include "update/UpdateWorkFolders.h"

extern char** environ;

namespace vlx {
namespace {

namespace fs = std::filesystem;
using test::UpdaterTestBed;

// The process id of a process that has ended and been reaped: the old build, gone.
pid_t endedProcess() {
    pid_t pid = -1;
    char* argv[] = {const_cast<char*>("/bin/true"), nullptr};
    if (posix_spawn(&pid, "/bin/true", nullptr, nullptr, argv, environ) != 0) return -1;
    ::waitpid(pid, nullptr, 0);
    return pid;
}

bool alive(pid_t pid) {
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // A zombie has ended too.
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    const auto close = stat.rfind(") ");
    return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] != 'Z';
}

// Stand-in programs of new builds. Each writes its process id to "tried-<build>" (one line
// per start) and, like the application, takes the instance lock first; a second copy
// ends there.
std::string standIn(int build, const std::string& afterLock, const std::string& beforeLock = "") {
    return "#!/bin/bash\n"
           "ulimit -c 0\n"
           "echo $$ >> \"$VLX_TEST_MARKER_DIR/tried-" +
           std::to_string(build) + "\"\n" + beforeLock +
           "lock=\"${XDG_RUNTIME_DIR:?}/com.vantrel.app.lock\"\n"
           "if exec 7<>\"$lock\" && flock -n 7; then printf '%s' \"$$\" > \"$lock\"; else exit 0; fi\n" +
           afterLock;
}
// Leaves the startup proof, as the application does once its tray or menu window shows.
constexpr const char* writeProof = "printf '%s\\n' \"$$\" > \"${lock%.lock}.started\"\n";
constexpr const char* crash = "kill -SEGV $$\n";

class UpdaterTrialTest : public ::testing::Test {
protected:
    test::TempEnv scratch;
    UpdaterTestBed bed{scratch.path("apps/my \"apps\" $HOME")};
    std::vector<std::string> arguments;
    std::string staged;

    void TearDown() override {
        // Builds started by a script that was killed, or left hanging, do not outlive the
        // test, nor does a copy still holding the lock (it would keep the next build from it).
        const std::string holder = test::readFile(bed.env.path("runtime/com.vantrel.app.lock"));
        if (!holder.empty() && std::stoi(holder) > 1) ::kill(std::stoi(holder), SIGKILL);
        fs::remove(bed.env.path("runtime/com.vantrel.app.lock"));
        for (const auto& name : test::folderEntries(bed.markerDir)) {
            if (!name.starts_with("tried-")) continue;
            std::istringstream pids(test::readFile(bed.markerDir + "/" + name));
            for (int pid = 0; pids >> pid;) {
                if (pid > 1) ::kill(pid, SIGKILL);
            }
        }
    }

    // Stages a bundle of build whose executable is program and records the script's start
    // for it, replacing the installed bundle's current build.
    void stage(int build, const std::string& program, int patienceSeconds = 10, int settleSeconds = 1,
               int beatLimitSeconds = 20, int quitSeconds = 60) {
        staged = bed.installFolder + "/.vlx-update-staged-" + std::to_string(build) + ".app";
        test::writeBundle(staged, build, program);
        PrivateTempFolder work("vlx-update-");
        work.release();  // the script removes it
        UpdaterScript::Proof proof;
        proof.instanceLockPath = bed.env.path("runtime/com.vantrel.app.lock");
        proof.proofPath = bed.env.path("runtime/com.vantrel.app.started");
        proof.failureNotePath = notePath();
        proof.failedBuild = build;
        proof.timing.startTimeout = std::chrono::seconds(patienceSeconds);
        proof.timing.settleTime = std::chrono::seconds(settleSeconds);
        proof.timing.beatLimit = std::chrono::seconds(beatLimitSeconds);
        proof.timing.quitTimeout = std::chrono::seconds(quitSeconds);
        proof.beatPath = bed.env.path("runtime/com.vantrel.app.beat");
        UpdaterScript::launch(*bed.runner, bed.bundlePath, staged, bed.bundlePath, work.path(), proof);
        auto launches = bed.runner->launches();
        ASSERT_FALSE(launches.empty());
        arguments = launches.back().arguments;
        arguments[1] = std::to_string(endedProcess());
    }

    int runScript() { return platform::PosixProcessRunner().run("/bin/bash", arguments).exitCode; }

    // Runs the script, killed (-9) when it reaches the step of that name ("proving:2": the
    // second time it does).
    int runScriptKilledAt(const std::string& step) {
        std::vector<std::string> args = {"-c",
                                         "stop_at=\"${1%:*}\" times=1 seen=0; [[ $1 == *:* ]] && times=\"${1##*:}\"\n"
                                         "shift; set -o functrace\n"
                                         // Also run as the step's function is entered: counted once.
                                         "trap '[[ $BASH_COMMAND == \"step $stop_at\" && ${FUNCNAME[0]} != step ]] && "
                                         "(( ++seen == times )) && kill -9 $$' DEBUG\n"
                                         ". \"$@\"\n",
                                         "killed-updater", step};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return platform::PosixProcessRunner().run("/bin/bash", args).exitCode;
    }

    // Runs the script in the background, held at the step of that name until release()
    // (at most a minute, waiting without starting a process); held() says it got there.
    std::future<int> runScriptHeldAt(const std::string& step) {
        const std::string hold = bed.markerDir + "/hold";
        ::mkfifo(hold.c_str(), 0600);
        std::vector<std::string> args = {
            "-c",
            "stop_at=\"$1\" hold=\"$2\"; shift 2; set -o functrace\n"
            "trap '[[ $BASH_COMMAND == \"step $stop_at\" ]] && { : >\"$hold.reached\"; exec {hold_fd}<>\"$hold\";"
            " for (( n = 0; n < 1200; n++ )); do [[ -e $hold.go ]] && break; read -r -t 0.05 -u \"$hold_fd\"; done;"
            " exec {hold_fd}<&-; }' DEBUG\n"
            ". \"$@\"\n",
            "held-updater", step, hold};
        args.insert(args.end(), arguments.begin(), arguments.end());
        return std::async(std::launch::async,
                          [args] { return platform::PosixProcessRunner().run("/bin/bash", args).exitCode; });
    }
    bool held() const { return test::waitForFile(bed.markerDir + "/hold.reached"); }
    void release() const { test::writeFile(bed.markerDir + "/hold.go", ""); }

    std::string notePath() const { return bed.env.path("runtime/com.vantrel.app.update-failed"); }
    std::string marker(int build) const { return bed.markerDir + "/started-" + std::to_string(build); }
    std::vector<pid_t> tried(int build) const {
        std::vector<pid_t> pids;
        std::istringstream in(test::readFile(bed.markerDir + "/tried-" + std::to_string(build)));
        for (pid_t pid = 0; in >> pid;) pids.push_back(pid);
        return pids;
    }
    void clearMarkers() {
        fs::remove_all(bed.markerDir);
        fs::create_directories(bed.markerDir);
    }
    // Each row starts from build 11 installed, with no markers and no note of an earlier row.
    void startAgainFromBuild11() {
        clearMarkers();
        fs::remove(notePath());
        fs::remove_all(bed.bundlePath);
        test::writeBundle(bed.bundlePath, 11, test::markerExecutable(11));
    }
    // The note the build put back finds: the refused build, and why.
    std::string note(int refused, const std::string& cause) const {
        return std::to_string(refused) + "\n" + cause + "\n";
    }
    void expectTakenBackTo(int build, int refused, const std::string& cause) {
        ASSERT_TRUE(test::waitForFile(marker(build)));
        EXPECT_EQ(bed.installedBuild(), build);
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_EQ(test::readFile(notePath()), note(refused, cause));
        for (pid_t pid : tried(refused)) EXPECT_FALSE(alive(pid)) << "the refused build still runs";
    }
};

TEST_F(UpdaterTrialTest, ABuildThatCrashesAfterTakingTheLockIsTakenBack) {
    // Holding the lock is not the end of start-up: the settings, the view model and the
    // tray come after it, and a crash there would leave no build that starts.
    for (const char* delay : {"1", "5"}) {
        SCOPED_TRACE(std::string("crashes after ") + delay + " s");
        clearMarkers();
        fs::remove(notePath());
        stage(12, standIn(12, std::string("sleep ") + delay + "\n" + crash));
        EXPECT_EQ(runScript(), 0);
        expectTakenBackTo(11, 12, "not-started");
        ASSERT_EQ(tried(12).size(), 1u) << "a crash before the end of start-up is not tried again";
    }
}

TEST_F(UpdaterTrialTest, ABuildThatCrashesTwiceWithinItsFirstMinuteIsTakenBack) {
    struct Case {
        const char* name;
        std::string afterLock;
        int installedAfterwards;
    } cases[] = {
        {"crashes at every start soon after finishing it", std::string(writeProof) + "sleep 0.3\n" + crash, 11},
        // The first start crashes; the second runs on.
        {"crashes once",
         std::string(writeProof) + "sleep 0.3\n[[ $(wc -l < \"$VLX_TEST_MARKER_DIR/tried-12\") -gt 1 ]] || " +
             crash + "touch \"$VLX_TEST_MARKER_DIR/started-12\"\nexec sleep 600\n",
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAgainFromBuild11();
        stage(12, standIn(12, c.afterLock), 10, 3);
        EXPECT_EQ(runScript(), 0);
        EXPECT_EQ(tried(12).size(), 2u);
        if (c.installedAfterwards == 11) {
            expectTakenBackTo(11, 12, "crashed");
        } else {
            EXPECT_EQ(bed.installedBuild(), 12);
            EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
            EXPECT_FALSE(fs::exists(notePath()));
            EXPECT_TRUE(alive(tried(12).back()));
        }
    }
}

TEST_F(UpdaterTrialTest, ACrashingUpdateAfterAGoodOneKeepsTheGoodOne) {
    stage(12, test::markerExecutable(12));
    EXPECT_EQ(runScript(), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    ASSERT_EQ(bed.installedBuild(), 12);

    clearMarkers();
    stage(13, standIn(13, std::string("sleep 1\n") + crash));
    EXPECT_EQ(runScript(), 0);
    expectTakenBackTo(12, 13, "not-started");
    EXPECT_EQ(test::readFile(bed.bundlePath + "/Contents/bin/vantrel"), test::markerExecutable(12));
}

TEST_F(UpdaterTrialTest, ABuildWhoseProgramIsStartedByALauncherScriptProvesItself) {
    // The bundle's program is a script that runs the real one as its child: the child
    // holds the lock and finishes starting, and the bundle it runs from stays.
    stage(12, "#!/bin/bash\n\"${0%/*}/vantrel-real\"\n");
    test::writeFile(staged + "/Contents/bin/vantrel-real", test::markerExecutable(12));
    fs::permissions(staged + "/Contents/bin/vantrel-real", fs::perms::owner_all);
    EXPECT_EQ(runScript(), 0);
    ASSERT_TRUE(test::waitForFile(marker(12)));
    EXPECT_EQ(bed.installedBuild(), 12);
    EXPECT_TRUE(fs::exists(bed.bundlePath + "/Contents/bin/vantrel-real"));
    EXPECT_FALSE(fs::exists(notePath()));
}

TEST_F(UpdaterTrialTest, TheProofCountsOnlyTimeTheMachineIsAwakeWhateverItsClocksDo) {
    // NTP or the user may step the wall clock by hours while a new build proves itself; a
    // suspend stops the build's own timers while the boot-time clock (and /proc/uptime)
    // runs on. Seen from inside, a suspend is that clock jumping while the build goes on.
    const std::string shiftFile = bed.env.path("clock-shift");
    bed.env.set("VLX_CLOCK_SHIFT_FILE", shiftFile);
    const std::string beatsEveryTwoSeconds =
        "for (( n = 0; ; n++ )); do printf '%s %s\\n' \"$$\" \"$n\" > \"${lock%.lock}.beat\"; sleep 2; done\n";
    // The build itself moves the boot-time clock, where it knows the script has seen it.
    auto suspend = [](int seconds) {
        return "echo '0 " + std::to_string(seconds) + "' > \"$VLX_CLOCK_SHIFT_FILE\"\n";
    };
    struct Case {
        const char* name;
        std::string program;
        const char* shift;  // the wall clock's, written once the build has started; none: left
        int patience;
        int settle;
        int installedAfterwards;
    } cases[] = {
        // It finishes starting after 2 s of its 4; the clock jumps an hour ahead meanwhile.
        {"a good build, the clock an hour ahead", standIn(12, std::string(writeProof) + "exec sleep 600\n", "sleep 2\n"),
         "3600", 4, 1, 12},
        // It never finishes; the clock goes an hour back, and it is still taken back after 4 s.
        {"a hanging build, the clock an hour back", standIn(12, "exec sleep 600\n"), "-3600", 4, 1, 11},
        // 100 s asleep, then it finishes starting 2 s later, of its 10.
        {"a suspend of 100 s before the proof",
         standIn(12, std::string(writeProof) + beatsEveryTwoSeconds, suspend(100) + "sleep 2\n"), nullptr, 10, 1, 12},
        // 30 s asleep 1 s after its first beat, its next beat 1 s after waking, within its
        // first 36 s: no beat is missed while awake.
        {"a suspend of 30 s after the proof",
         standIn(12, std::string(writeProof) + "printf 'first beat\\n' > \"${lock%.lock}.beat\"\nsleep 1\n" +
                         suspend(30) + "sleep 1\n" + beatsEveryTwoSeconds),
         nullptr, 10, 36, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAgainFromBuild11();
        test::writeFile(shiftFile, "0");
        stage(12, c.program, c.patience, c.settle);
        std::vector<std::string> command = {"120", "/usr/bin/env", std::string("LD_PRELOAD=") + VLX_CLOCK_SHIFT,
                                            "/bin/bash"};
        command.insert(command.end(), arguments.begin(), arguments.end());
        auto script = std::async(std::launch::async, [&] {
            return platform::PosixProcessRunner().run("/usr/bin/timeout", command).exitCode;
        });
        for (int i = 0; i < 600 && tried(12).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_FALSE(tried(12).empty());
        if (c.shift) test::writeFile(shiftFile, c.shift);

        EXPECT_EQ(script.get(), 0) << "ended by the time limit";
        EXPECT_EQ(bed.installedBuild(), c.installedAfterwards);
        if (c.installedAfterwards == 11) {
            // Done with the lock before the next row's build needs it.
            EXPECT_TRUE(test::waitForFile(marker(11)));
            EXPECT_EQ(test::readFile(notePath()), note(12, "not-started"));
        } else {
            EXPECT_FALSE(fs::exists(notePath()));
        }
        TearDown();
    }
}

TEST_F(UpdaterTrialTest, AStrangerGivenTheProcessIdOfAnEndedBuildIsNotSignalled) {
    // In a pid namespace of its own the next process id can be chosen: once the new build
    // has ended (before its proof) and been reaped, a stranger takes its id, and the script
    // goes on to end the build.
    if (::geteuid() != 0 || !fs::exists("/usr/bin/unshare")) GTEST_SKIP() << "needs root for a pid namespace";
    stage(12, standIn(12, ""), 3, 1);
    const std::string hold = bed.markerDir + "/hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    const std::string driver =
        "hold=\"$1\"; shift\n"
        // The script, held at the step after the start, waiting without starting a process.
        "bash -c 'stop_at=proving; set -o functrace\n"
        "trap '\\''[[ $BASH_COMMAND == \"step $stop_at\" ]] && { : >\"$HOLD.reached\"; exec {hold_fd}<>\"$HOLD\";"
        " for (( n = 0; n < 1200; n++ )); do [[ -e $HOLD.go ]] && break; read -r -t 0.05 -u \"$hold_fd\"; done;"
        " exec {hold_fd}<&-; }'\\'' DEBUG\n"
        ". \"$@\"' held-updater \"$@\" &\n"
        "script=$!\n"
        "for (( n = 0; n < 600; n++ )); do [[ -e $hold.reached && -s $VLX_TEST_MARKER_DIR/tried-12 ]] && break; "
        "sleep 0.05; done\n"
        "read -r pid < \"$VLX_TEST_MARKER_DIR/tried-12\"\n"
        "for (( n = 0; n < 600; n++ )); do [[ -e /proc/$pid ]] || break; sleep 0.05; done\n"
        "[[ -e /proc/$pid ]] && { echo \"build $pid was not reaped\"; exit 3; }\n"
        "echo $(( pid - 1 )) > /proc/sys/kernel/ns_last_pid\n"
        "sleep 60 &\n"
        "stranger=$!\n"
        "[[ $stranger == \"$pid\" ]] || { echo \"the stranger got $stranger, not $pid\"; exit 3; }\n"
        ": > \"$hold.go\"\n"
        "wait \"$script\"\n"
        "kill -0 \"$stranger\" && exit 0\n"
        "echo 'the stranger was signalled'; exit 1\n";
    std::vector<std::string> args = {"--pid", "--fork", "--mount-proc", "/usr/bin/env", "HOLD=" + hold,
                                     "/bin/bash", "-c", driver, "driver", hold};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const std::string output = bed.env.path("driver-output");
    EXPECT_EQ(test::ChildProcess::run("/usr/bin/unshare", args, output), 0) << test::readFile(output);
    // The build that did not start was taken back all the same.
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_EQ(test::readFile(notePath()), note(12, "not-started"));
}

// The launcher as install.sh puts it beside the bundle.
class UpdaterTrialRecoveryTest : public UpdaterTrialTest {
protected:
    std::string launcher = bed.installFolder + "/vantrel-launcher";

    void SetUp() override {
        fs::copy_file(std::string(VLX_SOURCE_DIR) + "/scripts/vantrel-launcher", launcher);
    }

    // A copy running from bundle is offered build 13 and checks with automatic install:
    // how many requests it made (1: the offer only, 2: it fetched the archive too).
    std::size_t requestsOfACheckFrom(const std::string& bundle) {
        auto service = std::make_shared<test::ScriptedHttpClient>();
        service->push(200, R"({"targetBuild":13,"downloadUrl":"https://downloads.vantrel.net/u.zip","shasum":"00"})");
        const std::string installed = bed.bundlePath;
        bed.bundlePath = bundle;
        bed.makeUpdater(service, nullptr).checkForUpdates(true);
        bed.bundlePath = installed;
        return service->requestCount();
    }
    void expectNoUpdateFrom(const std::string& bundle) {
        EXPECT_EQ(requestsOfACheckFrom(bundle), 1u) << "the archive was fetched from " << bundle;
    }
    // Started directly, as at a start from a terminal: the start-up cleanup and then the
    // update check, which a trial no script holds does not stop.
    void expectDirectStartUpdates() {
        UpdateWorkFolders::removeStaleBundles(bed.bundlePath);
        EXPECT_EQ(requestsOfACheckFrom(bed.bundlePath), 2u) << "the update waited";
    }

    // Starts vantrel as the desktop would; bounded, should it start a build that hangs.
    int startThroughLauncher() {
        return test::ChildProcess::run("/usr/bin/timeout", {"30", launcher}, bed.env.path("launcher-output"));
    }
};

TEST_F(UpdaterTrialRecoveryTest, TheNextStartRunsAWorkingBuildWhereverTheScriptWasKilled) {
    struct Build {
        const char* name;
        std::string program;
    } builds[] = {
        {"good", test::markerExecutable(12)},
        {"hanging", standIn(12, "exec sleep 600\n")},
        {"crashing", standIn(12, std::string("sleep 0.3\n") + crash)},
    };
    const char* steps[] = {"trial",   "swap",        "renamed",   "swapped",    "proving", "proved",
                           "settled", "taking-back", "half-back", "taken-back", "restart"};
    std::set<std::string> killedAt;
    for (const bool oneStepSwap : {true, false}) {
        for (const auto& build : builds) {
            for (const char* step : steps) {
                SCOPED_TRACE(std::string(oneStepSwap ? "exchange, " : "two renames, ") + build.name + ", killed at " +
                             step);
                startAgainFromBuild11();
                stage(12, build.program, 2, 1);
                if (!oneStepSwap) arguments[11].clear();
                // The script ends with 0 unless it was killed.
                if (runScriptKilledAt(step) != 0) killedAt.insert(step);

                // Its exit status is the build's own: a second copy of a build already
                // running may end with 1.
                fs::remove(bed.env.path("launcher-output"));
                startThroughLauncher();
                const int installed = bed.installedBuild();
                ASSERT_TRUE(installed == 11 || (installed == 12 && build.name == std::string("good")))
                    << installed;
                ASSERT_TRUE(test::waitForFile(marker(installed))) << test::readFile(bed.env.path("launcher-output"));
                EXPECT_EQ(test::folderEntries(bed.installFolder),
                          (std::vector<std::string>{"vantrel-launcher", "vantrel.app"}));
                if (installed == 11) {
                    for (pid_t pid : tried(12)) EXPECT_FALSE(alive(pid)) << "the refused build still runs";
                }
                TearDown();
            }
        }
    }
    // Each step was reached by some build on some path.
    EXPECT_EQ(killedAt, std::set<std::string>(std::begin(steps), std::end(steps)));
}

TEST_F(UpdaterTrialRecoveryTest, AMissingBundleIsPutBackFromTheOneSetAside) {
    fs::rename(bed.bundlePath, bed.installFolder + "/.vlx-update-old-LEFT.app");
    // Started through a link, as KDE's list of login scripts holds it.
    const std::string link = bed.env.path("autostart-scripts/vantrel");
    fs::create_directories(bed.env.path("autostart-scripts"));
    fs::create_symlink(launcher, link);
    launcher = link;
    EXPECT_EQ(startThroughLauncher(), 0);
    ASSERT_TRUE(test::waitForFile(marker(11)));
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_EQ(test::folderEntries(bed.installFolder), (std::vector<std::string>{"vantrel-launcher", "vantrel.app"}));
}

TEST_F(UpdaterTrialRecoveryTest, OneTrialAtATimeAndAGoodBuildIsNeverTakenBack) {
    enum class Meanwhile {
        // The new build, in its trial, finds a further update; so does the old one, aside.
        updaterChecks,
        // The user starts vantrel through the launcher.
        launcherStarts,
        // A logout or a power-off ends the script and the new build.
        sessionEnds,
        // The same, and the runtime folder (lock, proof) goes with the session.
        sessionEndsClearingRuntime,
        // The session ends there, and vantrel is then started directly (from a terminal, say).
        sessionEndsThenDirectStart,
        // The script runs to its end; then the trial's name is taken by something no script
        // writes (the step names what), and vantrel is started directly, then through the
        // launcher.
        strangeTrialThenDirectStart,
        // The old build takes longer to end than it is given (3 s of 2, as 65 s of a minute).
        oldBuildSlowToQuit,
        // The script is killed there, and the launcher's first take-back cannot move the
        // new bundle aside; a later start finishes it.
        cutThenTakeBackBlocked,
        // The script is killed there.
        cut,
        // Nothing: the script runs to its end.
        nothing,
    };
    const std::string crashesAfterItsProof = standIn(12, std::string(writeProof) + "sleep 2\n" + crash);
    // Lists its descriptors; the first start hangs before its proof, later ones end at once.
    const std::string hangsOnceListingItsDescriptors =
        standIn(12, "exec sleep 600\n",
                "ls -l /proc/$$/fd > \"$VLX_TEST_MARKER_DIR/fds-12-$$\"\n"
                "[[ -e $VLX_TEST_MARKER_DIR/once ]] && exit 0\ntouch \"$VLX_TEST_MARKER_DIR/once\"\n");
    struct Row {
        const char* name;
        std::string program;  // build 12's
        const char* step;     // where the script is held or cut
        Meanwhile meanwhile;
        int installed;  // afterwards; 11 with a cause: build 12 was taken back and is refused
        const char* cause = nullptr;  // the take-back's, as the note gives it
        int settle = 1;
    } rows[] = {
        {"a build in its trial finds a further update", test::markerExecutable(12), "proving",
         Meanwhile::updaterChecks, 12},
        {"a start while the old build ends", test::markerExecutable(12), "trial", Meanwhile::launcherStarts, 12},
        {"a start once the bundles are swapped", test::markerExecutable(12), "swapped", Meanwhile::launcherStarts,
         12},
        {"the session ends after the proof", test::markerExecutable(12), "proved", Meanwhile::sessionEnds, 12},
        {"the session ends after the proof and takes the runtime folder", test::markerExecutable(12), "proved",
         Meanwhile::sessionEndsClearingRuntime, 12},
        {"a cut between the take-back and its note", standIn(12, std::string("sleep 0.3\n") + crash), "taken-back",
         Meanwhile::cut, 11, "not-started"},
        // It beats as the application does: in place, into the file its starter made.
        {"a build that proves itself and freezes",
         standIn(12, std::string(writeProof) +
                         "beat=\"${lock%.lock}.beat\"\n"
                         "for n in 1 2 3; do [[ -f $beat ]] && printf '%s %s\\n' \"$$\" \"$n\" 1<>\"$beat\"; sleep 0.2; "
                         "done\nkill -STOP $$\n"),
         "", Meanwhile::nothing, 11, "frozen", 8},
        // The launcher runs its first minute again and sees it crash.
        {"a build that crashes after its proof, the session ending before its first crash", crashesAfterItsProof,
         "proved", Meanwhile::sessionEnds, 11, "crashed", 4},
        // Its second start, after the crash the script recorded.
        {"a build that crashes after its proof, the session ending after its first crash", crashesAfterItsProof,
         "proving:2", Meanwhile::sessionEnds, 11, "crashed", 4},
        {"a stale trial met by a direct start", test::markerExecutable(12), "proved",
         Meanwhile::sessionEndsThenDirectStart, 12},
        {"a directory trial met by a direct start", test::markerExecutable(12), "directory",
         Meanwhile::strangeTrialThenDirectStart, 12},
        {"a FIFO trial met by a direct start", test::markerExecutable(12), "fifo",
         Meanwhile::strangeTrialThenDirectStart, 12},
        {"a take-back the launcher cannot finish at first", hangsOnceListingItsDescriptors, "proving",
         Meanwhile::cutThenTakeBackBlocked, 11, "not-started"},
        // Nothing is installed, and the installed build runs again once the old one has ended.
        {"an old build that outlives its time to quit", test::markerExecutable(12), "", Meanwhile::oldBuildSlowToQuit,
         11},
    };
    const std::string lock = bed.env.path("runtime/com.vantrel.app.lock");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        startAgainFromBuild11();
        fs::remove(bed.markerDir + "/hold.reached");
        fs::remove(bed.markerDir + "/hold.go");
        stage(12, row.program, 10, row.settle, 2, row.meanwhile == Meanwhile::oldBuildSlowToQuit ? 2 : 60);
        switch (row.meanwhile) {
            case Meanwhile::updaterChecks: {
                auto script = runScriptHeldAt(row.step);
                ASSERT_TRUE(held());
                const std::size_t launched = bed.runner->launches().size();
                expectNoUpdateFrom(bed.bundlePath);
                expectNoUpdateFrom(staged);
                EXPECT_EQ(bed.runner->launches().size(), launched);
                release();
                EXPECT_EQ(script.get(), 0);
                // Settled, a copy running from a bundle set aside still does not update itself.
                const std::string side = bed.installFolder + "/.vlx-update-old-SIDE.app";
                test::writeBundle(side, 11, "");
                expectNoUpdateFrom(side);
                fs::remove_all(side);
                break;
            }
            case Meanwhile::launcherStarts: {
                auto script = runScriptHeldAt(row.step);
                ASSERT_TRUE(held());
                auto launcherRun = std::async(std::launch::async, [&] { return startThroughLauncher(); });
                // Started at once, the installed build would take the lock from the new one.
                EXPECT_FALSE(test::waitForFile(bed.markerDir + "/started-11.part", std::chrono::seconds(2)));
                release();
                EXPECT_EQ(script.get(), 0);
                // Its exit status is the build's own: a second copy of a marker build may end with 1.
                launcherRun.wait();
                break;
            }
            case Meanwhile::sessionEnds:
            case Meanwhile::sessionEndsClearingRuntime:
            case Meanwhile::sessionEndsThenDirectStart: {
                EXPECT_NE(runScriptKilledAt(row.step), 0);
                // Every build 12 started goes with the session: those that say so, and the
                // one holding the lock (which a build just started may not have written yet).
                for (pid_t pid : tried(12)) ::kill(-pid, SIGKILL);
                const std::string holder = test::readFile(lock);
                ASSERT_FALSE(holder.empty() && tried(12).empty());
                if (!holder.empty()) {
                    ::kill(-std::stoi(holder), SIGKILL);
                    ::kill(std::stoi(holder), SIGKILL);
                }
                if (row.meanwhile == Meanwhile::sessionEndsClearingRuntime) {
                    for (const char* left : {"lock", "started", "beat"}) {
                        fs::remove(bed.env.path(std::string("runtime/com.vantrel.app.") + left));
                    }
                }
                if (row.meanwhile == Meanwhile::sessionEndsThenDirectStart) expectDirectStartUpdates();
                EXPECT_EQ(startThroughLauncher(), 0);
                break;
            }
            case Meanwhile::strangeTrialThenDirectStart: {
                EXPECT_EQ(runScript(), 0);
                const std::string trial = bed.installFolder + "/.vlx-update-trial";
                auto makeTrial = [&] {
                    if (row.step == std::string("fifo")) {
                        ASSERT_EQ(::mkfifo(trial.c_str(), 0600), 0);
                    } else {
                        fs::create_directories(trial + "/inside");
                    }
                };
                makeTrial();
                expectDirectStartUpdates();
                EXPECT_FALSE(fs::exists(fs::symlink_status(trial))) << "the start-up left it";
                makeTrial();
                startThroughLauncher();
                EXPECT_FALSE(fs::exists(fs::symlink_status(trial))) << "the launcher left it";
                break;
            }
            case Meanwhile::cutThenTakeBackBlocked: {
                EXPECT_NE(runScriptKilledAt(row.step), 0);
                // The kept build's bundle stands at the staged name: the new one's rejected
                // name beside it is taken.
                const std::string blocker = bed.installFolder + "/.vlx-update-staged-12-rejected.app";
                test::writeFile(blocker + "/taken", "");
                startThroughLauncher();
                // The copy it started anyway holds nothing of the settling: no trial, no lock.
                for (const auto& name : test::folderEntries(bed.markerDir)) {
                    if (!name.starts_with("fds-12-")) continue;
                    const std::string fds = test::readFile(bed.markerDir + "/" + name);
                    EXPECT_EQ(fds.find(".vlx-update-trial"), std::string::npos) << fds;
                    EXPECT_EQ(fds.find("-> " + bed.installFolder + "\n"), std::string::npos) << fds;
                }
                fs::remove_all(blocker);
                EXPECT_EQ(startThroughLauncher(), 0);
                break;
            }
            case Meanwhile::oldBuildSlowToQuit: {
                pid_t old = -1;
                char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("3"), nullptr};
                ASSERT_EQ(posix_spawn(&old, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
                arguments[1] = std::to_string(old);
                EXPECT_EQ(runScript(), 1) << "an update that was not installed";
                ::waitpid(old, nullptr, 0);
                break;
            }
            case Meanwhile::cut:
                EXPECT_NE(runScriptKilledAt(row.step), 0);
                EXPECT_EQ(startThroughLauncher(), 0);
                break;
            case Meanwhile::nothing:
                EXPECT_EQ(runScript(), 0);
                break;
        }
        ASSERT_TRUE(test::waitForFile(marker(row.installed))) << test::readFile(bed.env.path("launcher-output"));
        EXPECT_EQ(bed.installedBuild(), row.installed);
        EXPECT_EQ(fs::exists(notePath()), row.cause != nullptr);
        if (row.cause) {
            EXPECT_EQ(test::readFile(notePath()), note(12, row.cause));
            for (pid_t pid : tried(12)) EXPECT_FALSE(alive(pid)) << "the refused build still runs";
        }
        TearDown();
        EXPECT_EQ(test::folderEntries(bed.installFolder),
                  (std::vector<std::string>{"vantrel-launcher", "vantrel.app"}));
    }
}

TEST_F(UpdaterTrialRecoveryTest, AStartWhileTheNewBuildProvesItselfWaitsForIt) {
    // The new build finishes starting only once the test says so; meanwhile someone starts
    // vantrel again. Its notice that it waits goes to a session bus where no one answers.
    bed.env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + bed.env.path("no-bus"));
    stage(12, standIn(12, "until [[ -e \"$VLX_TEST_MARKER_DIR/go\" ]]; do sleep 0.05; done\n" +
                              std::string(writeProof) + "exec sleep 600\n"),
          30, 1);
    auto script = std::async(std::launch::async, [&] { return runScript(); });
    for (int i = 0; i < 600 && tried(12).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(tried(12).size(), 1u);

    // The launcher leaves the trial and the kept build alone, and starts nothing until the
    // new build has finished starting; then a second copy finds the lock held and ends.
    auto launcherRun = std::async(std::launch::async, [&] { return startThroughLauncher(); });
    EXPECT_EQ(launcherRun.wait_for(std::chrono::seconds(1)), std::future_status::timeout);
    EXPECT_EQ(tried(12).size(), 1u);
    // Waiting more than a few seconds, it says so once, as nothing shows meanwhile.
    const std::string said = "vantrel: waiting up to 150 s for an update of vantrel to finish\n";
    for (int i = 0; i < 600 && test::readFile(bed.env.path("launcher-output")).empty(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(test::readFile(bed.env.path("launcher-output")), said);
    EXPECT_EQ(launcherRun.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_EQ(test::folderEntries(bed.installFolder),
              (std::vector<std::string>{".vlx-update-staged-12.app", ".vlx-update-trial", "vantrel-launcher",
                                        "vantrel.app"}));
    EXPECT_EQ(UpdaterTestBed::buildAt(staged), UpdaterTestBed::runningBuild);

    test::writeFile(bed.markerDir + "/go", "");
    EXPECT_EQ(launcherRun.get(), 0);
    EXPECT_EQ(tried(12).size(), 2u);
    EXPECT_EQ(script.get(), 0);
    EXPECT_EQ(bed.installedBuild(), 12);
    EXPECT_EQ(test::folderEntries(bed.installFolder), (std::vector<std::string>{"vantrel-launcher", "vantrel.app"}));
    EXPECT_FALSE(fs::exists(notePath()));
}

}  // namespace
}  // namespace vlx
