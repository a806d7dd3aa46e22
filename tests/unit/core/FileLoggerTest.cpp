#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <set>
#include <thread>

#include "core/FileLogger.h"
#include "implementations/DefaultFileManager.h"
#include "support/ProcessMeters.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;

class FileLoggerTest : public ::testing::Test {
protected:
    test::TempEnv env;
    std::shared_ptr<DefaultFileManager> files = std::make_shared<DefaultFileManager>();
    std::string logPath = env.path("data/vantrel/logs/vantrel.log");

    std::shared_ptr<FileLogger> makeLogger() { return std::make_shared<FileLogger>(files); }
};

TEST_F(FileLoggerTest, ConstructionCreatesAnEmptyLogFile) {
    auto logger = makeLogger();
    ASSERT_TRUE(fs::exists(logPath));
    EXPECT_EQ(fs::file_size(logPath), 0u);
    EXPECT_EQ(logger->getLogFileURL(), logPath);
}

TEST_F(FileLoggerTest, StampCarriesWholeHourOffsetTruncatedTowardZero) {
    struct Case {
        const char* tz;
        const char* suffix;
    } cases[] = {{"UTC0", " GMT+0: hello"},  {"IST-5:30", " GMT+5: hello"}, {"NST+3:30", " GMT-3: hello"},
                 {"EST+5", " GMT-5: hello"}, {"MSK-3", " GMT+3: hello"},    {"CHAST-12:45", " GMT+12: hello"}};
    for (const auto& c : cases) {
        env.set("TZ", c.tz);
        ::tzset();
        fs::remove(logPath);
        auto logger = makeLogger();
        logger->logMessage("hello");
        std::string line = test::readFile(logPath);
        ASSERT_FALSE(line.empty()) << c.tz;
        std::string expected = std::string(c.suffix) + "\n";
        EXPECT_TRUE(line.ends_with(expected)) << c.tz << ": " << line;
        EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GMT[+-]\d+: hello\n)")))
            << line;
    }
}

TEST_F(FileLoggerTest, LoadReturnsNewestFirstWithLeadingEmptyPiece) {
    auto logger = makeLogger();
    logger->logMessage("A");
    logger->logMessage("B");
    std::string three = logger->loadLogFile(3);
    std::string two = logger->loadLogFile(2);
    std::regex three_re(R"(\n[^\n]+: B\n[^\n]+: A)");
    EXPECT_TRUE(std::regex_match(three, three_re)) << three;
    EXPECT_TRUE(std::regex_match(two, std::regex(R"(\n[^\n]+: B)"))) << two;
    EXPECT_EQ(logger->loadLogFile(0), "");
}

TEST_F(FileLoggerTest, EmptyAndMissingFiles) {
    auto logger = makeLogger();
    EXPECT_EQ(logger->loadLogFile(5), "");
    fs::remove(logPath);
    EXPECT_EQ(logger->loadLogFile(5), "Can't find log file.");
    EXPECT_EQ(logger->getLogFileURL(), std::nullopt);
    std::vector<std::string> errors;
    logger->openLogFile([&](const std::string& e) { errors.push_back(e); });
    EXPECT_EQ(errors, std::vector<std::string>{"Log file not found"});
}

TEST_F(FileLoggerTest, DeletedFileLosesEntryWithoutInterceptorOrRecreation) {
    auto logger = makeLogger();
    int calls = 0;
    logger->setInterceptor([&] { ++calls; });
    logger->logMessage("kept");
    EXPECT_EQ(calls, 1);
    fs::remove(logPath);
    testing::internal::CaptureStderr();
    logger->logMessage("lost");
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Failed to log message: "), std::string::npos) << out;
    EXPECT_FALSE(fs::exists(logPath));
    EXPECT_EQ(calls, 1);
}

TEST_F(FileLoggerTest, ErrorEntryPutsFullDescriptionOnNextLine) {
    auto logger = makeLogger();
    logger->logError(Error("NSPOSIXErrorDomain", 2, "No such file"));
    std::string text = test::readFile(logPath);
    EXPECT_TRUE(std::regex_match(
        text, std::regex(R"([^\n]+: No such file\nError Domain=NSPOSIXErrorDomain Code=2 "No such file"\n)")))
        << text;
}

TEST_F(FileLoggerTest, MessagesWithLineBreaksAndBadBytes) {
    auto logger = makeLogger();
    logger->logMessage("one\ntwo");
    logger->logMessage(std::string("bad \xff\xfe bytes"));
    std::string text = test::readFile(logPath);
    EXPECT_NE(text.find(": one\ntwo\n"), std::string::npos);
    EXPECT_NE(text.find("bad \xEF\xBF\xBD\xEF\xBF\xBD bytes"), std::string::npos);
    std::string shown = logger->loadLogFile(10);
    EXPECT_EQ(shown.find("Log file read error"), std::string::npos) << shown;
}

TEST_F(FileLoggerTest, BytesThatAreNotUtf8AreReplacedWhenRead) {
    auto logger = makeLogger();
    test::writeFile(logPath, "2026-01-01 00:00:00 GMT+0: ok\n\xff\xff broken\n2026-01-01 00:00:01 GMT+0: after\n");
    int calls = 0;
    logger->setInterceptor([&] { ++calls; });
    EXPECT_EQ(logger->loadLogFile(100),
              "\n2026-01-01 00:00:01 GMT+0: after\n\xEF\xBF\xBD\xEF\xBF\xBD broken\n2026-01-01 00:00:00 GMT+0: ok");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(test::readFile(logPath).find("read error"), std::string::npos) << "nothing is logged";
}

TEST_F(FileLoggerTest, ReadFailureIsShownEachTimeButLoggedOnceUntilAReadSucceeds) {
    auto logger = makeLogger();
    int calls = 0;
    logger->setInterceptor([&] { ++calls; });
    auto breakLog = [&] {
        fs::remove_all(logPath);
        fs::create_directory(logPath);  // opens, but every read fails
    };
    auto countFailures = [](const std::string& out) {
        size_t n = 0;
        for (size_t at = out.find("Failed to log error: "); at != std::string::npos;
             at = out.find("Failed to log error: ", at + 1)) {
            ++n;
        }
        return n;
    };

    breakLog();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(logger->loadLogFile(100).starts_with("Log file read error: "));
    // The entry for the failure cannot be written into a folder either: its one attempt is printed.
    EXPECT_EQ(countFailures(testing::internal::GetCapturedStderr()), 1u);

    fs::remove_all(logPath);
    test::writeFile(logPath, "");
    EXPECT_EQ(logger->loadLogFile(100), "");
    breakLog();
    testing::internal::CaptureStderr();
    logger->loadLogFile(100);
    logger->loadLogFile(100);
    EXPECT_EQ(countFailures(testing::internal::GetCapturedStderr()), 1u) << "a new failure after a good read";
    EXPECT_EQ(calls, 0);
}

TEST_F(FileLoggerTest, LongMessageIsCutWithItsLengthNoted) {
    auto logger = makeLogger();
    logger->logMessage("JSON data corrupted: " + std::string(200000, 'x'));
    logger->logError(Error("Domain", 7, std::string(50000, 'y')));
    const std::string text = test::readFile(logPath);
    const auto first = text.substr(0, text.find('\n'));
    EXPECT_LE(first.size(), FileLogger::maxEntryBytes + 100);
    EXPECT_TRUE(first.ends_with("\u2026 [cut, 200021 bytes in all]")) << first.substr(first.size() - 60);
    EXPECT_NE(text.find("\u2026 [cut, 50000 bytes in all]\n"), std::string::npos);
    EXPECT_LE(text.size(), 4 * FileLogger::maxEntryBytes);

    // A cut never splits a character: what is kept stays UTF-8.
    test::writeFile(logPath, "");
    logger->logMessage(std::string(FileLogger::maxEntryBytes - 1, 'a') + "\xC3\xA9\xC3\xA9\xC3\xA9");
    EXPECT_EQ(test::readFile(logPath).find("\xEF\xBF\xBD"), std::string::npos) << "no replacement character at the cut";
}

TEST_F(FileLoggerTest, GiantLineReadsOnlyABoundedTail) {
    auto logger = makeLogger();
    // A sparse gigabyte without a line break, then a short tail: costs no disk.
    fs::resize_file(logPath, std::uintmax_t{1} << 30);
    {
        std::ofstream out(logPath, std::ios::binary | std::ios::app);
        out << "end of the giant line";
    }
    const auto before = test::bytesReadSoFar();
    const std::string shown = logger->loadLogFile(100);
    const auto read = test::bytesReadSoFar() - before;
    EXPECT_LE(read, FileLogger::maxTailBytes + 4096);
    EXPECT_LE(shown.size(), FileLogger::maxTailBytes + 3);
    EXPECT_TRUE(shown.starts_with("\u2026")) << "marked as the end of a longer line";
    EXPECT_TRUE(shown.ends_with("end of the giant line"));

    // Lines that fit the tail read whole; the one cut at its start is left out.
    std::string body(FileLogger::maxTailBytes, 'z');
    for (int i = 0; i < 50; ++i) body += "\nline " + std::to_string(i);
    body += "\n";
    test::writeFile(logPath, body);
    const std::string lines = logger->loadLogFile(1000);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 50) << "50 lines and the empty last piece";
    EXPECT_TRUE(lines.ends_with("\nline 0"));
}

TEST_F(FileLoggerTest, TailOfALargeFileMatchesTheWholeFileSplit) {
    auto logger = makeLogger();
    std::string body;
    for (int i = 0; i < 20000; ++i) body += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n");
    body +=
        "last\xE2\x80\xA8"
        "after separator\n";
    test::writeFile(logPath, body);
    std::string shown = logger->loadLogFile(5000);
    size_t count = std::count(shown.begin(), shown.end(), '\n') + 1;
    EXPECT_EQ(count, 5000u);
    EXPECT_TRUE(shown.starts_with("\nafter separator\nlast\n")) << shown.substr(0, 60);
}

TEST_F(FileLoggerTest, ConcurrentWritersNeverInterleave) {
    auto logger = makeLogger();
    std::atomic<int> intercepted{0};
    logger->setInterceptor([&] { ++intercepted; });
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 500; ++i) {
                logger->logMessage("thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
                                   std::string(40, static_cast<char>('a' + t)));
            }
        });
    }
    for (auto& th : threads) th.join();
    std::string text = test::readFile(logPath);
    std::regex line_re(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d GMT\+0: thread (\d) line (\d+) ([a-h])\3{39})");
    std::set<std::string> seen;
    size_t start = 0, lines = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(start, end - start);
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, line_re)) << line;
        seen.insert(m[1].str() + ":" + m[2].str());
        ++lines;
        start = end + 1;
    }
    EXPECT_EQ(lines, 4000u);
    EXPECT_EQ(seen.size(), 4000u);
    EXPECT_EQ(intercepted.load(), 4000);
}

// The caller hears of a start failure before openLogFile returns, in its own words; the
// opener's later failure, which comes on another thread, goes to the log instead.
TEST_F(FileLoggerTest, OpenLogFileTellsTheCallerOnlyOfAStartFailureAndLogsTheRest) {
    const std::string bin = env.path("bin");
    test::writeFile(bin + "/xdg-open", "#!/bin/sh\nexit 4\n");
    fs::permissions(bin + "/xdg-open", fs::perms::owner_all);
    struct Case {
        const char* path;  // PATH while the log is opened
        std::vector<std::string> told;
        const char* logged;
    } cases[] = {
        {"/nonexistent", {"Can't open log file"}, "failed: xdg-open: No such file or directory"},
        {bin.c_str(), {}, "failed: xdg-open ended with exit status 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto logger = makeLogger();
        fs::resize_file(logPath, 0);
        env.set("PATH", c.path);
        const auto caller = std::this_thread::get_id();
        std::mutex mutex;
        std::vector<std::string> told;
        bool offThread = false;
        logger->openLogFile([&](const std::string& e) {
            std::lock_guard lock(mutex);
            told.push_back(e);
            offThread = offThread || std::this_thread::get_id() != caller;
        });
        const std::vector<std::string> toldBeforeReturn = told;
        const std::string line = "Opening " + logPath + " " + c.logged;
        // Only what a broken test waits for.
        const auto cap = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (test::readFile(logPath).find(line) == std::string::npos && std::chrono::steady_clock::now() < cap) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_NE(test::readFile(logPath).find(line), std::string::npos) << test::readFile(logPath);
        EXPECT_EQ(toldBeforeReturn, c.told);
        std::lock_guard lock(mutex);
        EXPECT_EQ(told, c.told);
        EXPECT_FALSE(offThread);
    }
}

}  // namespace
}  // namespace vlx
