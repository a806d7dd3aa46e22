#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QProcess>

#include "AppTestSupport.h"

namespace vlx::test {
namespace {

// One run of the shell program (with test doubles behind it) as a separate process.
class Peer {
public:
    explicit Peer(const QStringList& arguments = {}) {
        process_.setProgram(QStringLiteral(VLX_SHELL_PEER));
        process_.setArguments(arguments);
        process_.setProcessChannelMode(QProcess::SeparateChannels);
        process_.start();
    }
    ~Peer() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }

    // Waits for a line of standard output that starts with prefix; the line, or "".
    std::string waitForLine(const std::string& prefix, int capMs = 30000) {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            output_ += process_.readAllStandardOutput().toStdString();
            size_t start = 0;
            for (size_t end; (end = output_.find('\n', start)) != std::string::npos; start = end + 1) {
                std::string line = output_.substr(start, end - start);
                if (line.rfind(prefix, 0) == 0) return line;
            }
            if (timer.elapsed() > capMs || process_.state() == QProcess::NotRunning) {
                output_ += process_.readAllStandardOutput().toStdString();
                return output_.find(prefix) != std::string::npos ? prefix : "";
            }
            process_.waitForReadyRead(100);
        }
    }
    // Waits for the process to end; its exit code, or -1 when it crashed or never ended.
    int waitForExit(int capMs = 30000) {
        if (!process_.waitForFinished(capMs)) return -1;
        output_ += process_.readAllStandardOutput().toStdString();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    void signal(int number) { ::kill(static_cast<pid_t>(process_.processId()), number); }
    long long pid() const { return process_.processId(); }
    const std::string& output() const { return output_; }

private:
    QProcess process_;
    std::string output_;
};

class TwoInstancesTest : public AppTest {
protected:
    std::string lockPath() const { return env_.path("runtime/com.vantrel.app.lock"); }
};

TEST_F(TwoInstancesTest, SecondInstanceExitsAndTheFirstIsActivated) {
    Peer first;
    ASSERT_NE(first.waitForLine("ready"), "") << first.output();
    EXPECT_EQ(readFile(lockPath()), std::to_string(first.pid()));

    Peer second;
    EXPECT_EQ(second.waitForExit(), 0);
    EXPECT_EQ(second.output().find("ready"), std::string::npos) << "a second instance builds nothing";
    EXPECT_NE(first.waitForLine("activated"), "") << first.output();
    EXPECT_NE(first.waitForLine("settings open"), "") << "the first opens its settings: " << first.output();
    EXPECT_EQ(readFile(lockPath()), std::to_string(first.pid())) << "the second instance leaves the lock";

    // SIGTERM quits like the menu's Exit: the connection stops, then the lock goes.
    first.signal(SIGTERM);
    EXPECT_EQ(first.waitForExit(), 0);
    EXPECT_NE(first.output().find("calls exit"), std::string::npos) << first.output();
    EXPECT_FALSE(std::filesystem::exists(lockPath()));
}

TEST_F(TwoInstancesTest, StaleLockDoesNotBlockStartUp) {
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    // A live process that holds no lock, such as this test, is not a running instance either.
    for (const std::string& content :
         {std::to_string(dead), std::string("0"), std::string("-1"), std::to_string(::getpid())}) {
        SCOPED_TRACE("lock holding '" + content + "'");
        writeFile(lockPath(), content);
        Peer peer({QStringLiteral("--trigger"), QStringLiteral("Exit")});
        ASSERT_NE(peer.waitForLine("ready"), "") << peer.output();
        EXPECT_EQ(peer.waitForExit(), 0);
        EXPECT_NE(peer.output().find("calls exit"), std::string::npos) << peer.output();
        EXPECT_FALSE(std::filesystem::exists(lockPath()));
    }
}

TEST_F(TwoInstancesTest, InterruptHangUpAndQuitEndThroughTheSamePathWhileConnected) {
    // A closed terminal sends SIGHUP: it must stop the connection like any other quit.
    for (int signal : {SIGINT, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        Peer peer({QStringLiteral("--state"), QStringLiteral("connected")});
        ASSERT_NE(peer.waitForLine("ready"), "") << peer.output();
        ASSERT_NE(peer.waitForLine("connected"), "") << peer.output();
        peer.signal(signal);
        EXPECT_EQ(peer.waitForExit(), 0);
        EXPECT_NE(peer.output().find("calls toggle,exit"), std::string::npos) << peer.output();
        EXPECT_FALSE(std::filesystem::exists(lockPath()));
    }
}

}  // namespace
}  // namespace vlx::test
