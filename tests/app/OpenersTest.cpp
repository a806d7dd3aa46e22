#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <QApplication>
#include <QTimer>

#include "SettingsTestSupport.h"
#include "app/views/LogSharingMenu.h"
#include "platform/process/PosixProcessRunner.h"

namespace vlx::test {
namespace {

// How long the guard lets the stand-in openers run before it ends them: only so a GUI
// thread that waits for one (the fault this file is about) fails the test instead of
// hanging it.
constexpr auto guardLimit = std::chrono::seconds(15);

bool gone(int pid) { return !std::filesystem::exists("/proc/" + std::to_string(pid)); }

// Running, not a zombie that nobody reaped.
bool running(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Openers started from the settings window run as the desktop's own would, but as
// stand-ins on PATH that write their process ids down: xdg-open and xdg-email.
class OpenersTest : public SettingsTest {
protected:
    void SetUp() override {
        SettingsTest::SetUp();
        factory_->realOpeners = true;
        env_.set("PATH", env_.path("bin") + ":" + qEnvironmentVariable("PATH").toStdString());
        guard_ = std::thread([this] { guard(); });
    }
    void TearDown() override {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        ended_.notify_all();
        guard_.join();
        for (int pid : startedPids()) ::kill(pid, SIGKILL);
        SettingsTest::TearDown();
    }

    // A stand-in for program that notes its id and then runs body.
    void standIn(const std::string& program, const std::string& body) {
        const std::string path = env_.path("bin/" + program);
        writeFile(path, "#!/bin/bash\necho $$ >> '" + env_.path("started") + "'\n" + body + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::vector<int> startedPids() const {
        std::vector<int> pids;
        std::istringstream lines(readFile(env_.path("started")));
        for (int pid; lines >> pid;) pids.push_back(pid);
        return pids;
    }
    bool logSays(const std::string& text) const { return readFile(logFile()).find(text) != std::string::npos; }

private:
    void guard() {
        std::unique_lock lock(mutex_);
        if (ended_.wait_for(lock, guardLimit, [this] { return done_; })) return;
        // From here on every stand-in is ended as it starts, so a waiting click returns.
        do {
            for (int pid : startedPids()) ::kill(pid, SIGKILL);
        } while (!ended_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; }));
    }

    std::thread guard_;
    std::mutex mutex_;
    std::condition_variable ended_;
    bool done_ = false;
};

// Where xdg-open runs the program it opens in the foreground, it lasts as long as that
// program: the window, the menus and the timers must go on meanwhile, and the opener is
// reaped, its failure logged, once it ends.
TEST_F(OpenersTest, OpenerThatRunsOnLeavesTheApplicationTurning) {
    standIn("xdg-open", "exec sleep infinity");
    SettingsView* view = openWindow()->view();
    bool timerFired = false;
    QTimer::singleShot(10, [&timerFired] { timerFired = true; });
    click(view->logFolderButton());
    ASSERT_TRUE(spinUntil([this] { return startedPids().size() == 1; }));
    const int folderOpener = startedPids()[0];

    // The event loop turns while the opener runs: the timer fires, another opener starts,
    // a menu opens.
    ASSERT_TRUE(spinUntil([&timerFired] { return timerFired; }));
    EXPECT_TRUE(running(folderOpener)) << "the click returned only once the opener had ended";
    click(view->openLogButton());
    ASSERT_TRUE(spinUntil([this] { return startedPids().size() == 2; }));
    click(view->shareLogButton());
    auto* menu = view->window()->findChild<LogSharingMenu*>();
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(spinUntil([menu] { return menu->isVisible(); }));
    menu->close();
    for (int pid : startedPids()) EXPECT_TRUE(running(pid)) << pid;

    // Ended, each is reaped, and the log says how it ended.
    for (int pid : startedPids()) ::kill(pid, SIGTERM);
    for (int pid : startedPids()) EXPECT_TRUE(spinUntil([pid] { return gone(pid); })) << pid << " left as a zombie";
    EXPECT_TRUE(spinUntil([this] {
        return logSays("Opening " + env_.path("data/vantrel/logs") + " failed: xdg-open ended by signal 15");
    })) << readFile(logFile());
    EXPECT_TRUE(logSays("Opening " + logFile() + " failed: xdg-open ended by signal 15"));
}

// What an opener's end leaves in the log: nothing when it did its work, the status when
// it failed, the reason when there is no opener at all.
TEST_F(OpenersTest, OpenerThatFailsIsLoggedAndOneThatWorkedIsNot) {
    SettingsView* view = openWindow()->view();
    standIn("xdg-open", "exit 0");
    click(view->openLogButton());
    ASSERT_TRUE(spinUntil([this] { return startedPids().size() == 1; }));
    EXPECT_TRUE(spinUntil([pid = startedPids()[0]] { return gone(pid); })) << "left as a zombie";

    standIn("xdg-open", "exit 4");
    click(view->openLogButton());
    ASSERT_TRUE(spinUntil([this] { return startedPids().size() == 2; }));
    EXPECT_TRUE(spinUntil([pid = startedPids()[1]] { return gone(pid); })) << "left as a zombie";
    EXPECT_TRUE(spinUntil([this] { return logSays("failed: xdg-open ended with exit status 4"); }));
    EXPECT_EQ(readFile(logFile()).find("failed: xdg-open ended with exit status 0"), std::string::npos);

    std::filesystem::remove(env_.path("bin/xdg-open"));
    env_.set("PATH", env_.path("bin"));
    click(view->openLogButton());
    EXPECT_TRUE(spinUntil([this] { return logSays("failed: xdg-open: No such file or directory"); }))
        << readFile(logFile());
}

// "Attach to new e-mail" starts the mail program without waiting and leaves no zombie.
TEST_F(OpenersTest, MailProgramIsReapedAndItsFailureLogged) {
    standIn("xdg-email", "exit 2");
    windows_.push_back(std::make_unique<SettingsWindow>(
        viewModel(), AssetCatalog::forMainBundle(),
        LogSharingMenu::Services{workspace_, std::make_shared<platform::PosixProcessRunner>(),
                                 env_.path("bin/xdg-email")}));
    SettingsWindow* window = windows_.back().get();
    window->bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    click(window->view()->shareLogButton());
    auto* menu = window->findChild<LogSharingMenu*>();
    ASSERT_NE(menu, nullptr);
    menu->actions()[1]->trigger();
    ASSERT_TRUE(spinUntil([this] { return startedPids().size() == 1; }));
    EXPECT_TRUE(spinUntil([pid = startedPids()[0]] { return gone(pid); })) << "left as a zombie";
    EXPECT_TRUE(spinUntil([this] {
        return logSays("Attaching the log to an e-mail failed: " + env_.path("bin/xdg-email") +
                       " ended with exit status 2");
    })) << readFile(logFile());
}

}  // namespace
}  // namespace vlx::test
