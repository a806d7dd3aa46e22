#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

using platform::InstanceLock;

// A child process that has ended and been reaped: its id names no process.
pid_t deadPid() {
    pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    return pid;
}

// A live child process that sleeps until killed.
class LiveChild {
public:
    LiveChild() : pid_(::fork()) {
        if (pid_ == 0) {
            ::pause();
            ::_exit(0);
        }
    }
    ~LiveChild() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

TEST(InstanceLock, FirstLaunchWritesItsPidWithoutLineBreak) {
    TempEnv env;
    const std::string path = InstanceLock::defaultPath("com.vantrel.app");
    EXPECT_EQ(path, env.path("runtime") + "/com.vantrel.app.lock");
    EXPECT_EQ(InstanceLock::defaultPath(""), env.path("runtime") + "/com.vantrel.lock");

    InstanceLock lock(path);
    ASSERT_TRUE(lock.checkAndRegisterAsFirstInstance());
    EXPECT_EQ(readFile(path), std::to_string(::getpid()));
    lock.release();
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "quitting removes the lock";
}

// The application, the repair command and the updater all find the lock from the bundle;
// a bundle without a usable identifier still gets the one fallback name.
TEST(InstanceLock, TheBundleNamesItsLock) {
    TempEnv env;
    struct Case {
        const char* info;
        const char* lockName;
    };
    const std::vector<Case> cases = {
        {R"({"CFBundleIdentifier": "com.example.tray"})", "com.example.tray.lock"},
        {R"({"CFBundleIdentifier": 7})", "com.vantrel.lock"},
        {R"({"CFBundleName": "vantrel"})", "com.vantrel.lock"},
        {"not json", "com.vantrel.lock"},
        {nullptr, "com.vantrel.lock"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const std::string bundlePath = env.path("bundle" + std::to_string(i) + "/vantrel.app");
        std::filesystem::create_directories(bundlePath + "/Contents");
        if (cases[i].info) writeFile(bundlePath + "/Contents/Info.json", cases[i].info);
        EXPECT_EQ(InstanceLock::pathFor(platform::AppDirectoryBundle(bundlePath)),
                  env.path("runtime") + "/" + cases[i].lockName)
            << (cases[i].info ? cases[i].info : "no Info.json");
    }
}

TEST(InstanceLock, AHeldLockMakesASecondInstanceThatLeavesTheFileAlone) {
    TempEnv env;
    const std::string path = env.path("runtime/com.vantrel.app.lock");
    InstanceLock first(path);
    ASSERT_TRUE(first.checkAndRegisterAsFirstInstance());

    InstanceLock second(path);
    EXPECT_FALSE(second.checkAndRegisterAsFirstInstance());
    second.release();
    EXPECT_EQ(readFile(path), std::to_string(::getpid()));

    // Once the first has quit, the next start is the first instance.
    first.release();
    EXPECT_TRUE(second.checkAndRegisterAsFirstInstance());
    second.release();
}

TEST(InstanceLock, StaleLocksDoNotBlockStartUp) {
    TempEnv env;
    const std::string path = env.path("runtime/com.vantrel.app.lock");
    // Nobody holds these files: whatever they say, even the id of a live process that is
    // not a running instance, they are stale.
    LiveChild other;
    for (const std::string& content :
         {std::to_string(deadPid()), std::string("0"), std::string("-1"), std::string("not a number"), std::string(""),
          std::to_string(::getpid()), std::to_string(other.pid())}) {
        writeFile(path, content);
        InstanceLock lock(path);
        ASSERT_TRUE(lock.checkAndRegisterAsFirstInstance()) << "'" << content << "'";
        EXPECT_EQ(readFile(path), std::to_string(::getpid()));
        lock.release();
    }
}

TEST(InstanceLock, WithoutRuntimeFolderUsesAPrivateFolderOfTheUser) {
    TempEnv env;
    env.unset("XDG_RUNTIME_DIR");
    const std::string folder = env.path("tmp") + "/vantrel-" + std::to_string(::getuid());
    EXPECT_EQ(InstanceLock::lockFolder(), folder);
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder left open to others is closed again before use.
    ::chmod(folder.c_str(), 0777);
    EXPECT_EQ(InstanceLock::lockFolder(), folder);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstanceLock, AForeignFolderIsNotUsed) {
    TempEnv env;
    env.unset("XDG_RUNTIME_DIR");
    const std::string folder = env.path("tmp") + "/vantrel-" + std::to_string(::getuid());
    // A symbolic link planted where the folder belongs is refused, and so is the lock.
    ::symlink(env.path("home").c_str(), folder.c_str());
    EXPECT_EQ(InstanceLock::lockFolder(), "");
    InstanceLock lock(InstanceLock::defaultPath("com.vantrel.app"));
    EXPECT_FALSE(lock.checkAndRegisterAsFirstInstance());
}

}  // namespace
}  // namespace vlx::test
