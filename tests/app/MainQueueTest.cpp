#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QMessageBox>

#include "AppTestSupport.h"
#include "app/notifications/TrayMessageNotificationCenter.h"

namespace vlx::test {
namespace {

TEST(QtMainQueue, WorkFromManyThreadsRunsOnTheGuiThreadInEachThreadsOrder) {
    std::map<int, std::vector<int>> seen;  // touched on the GUI thread only
    std::atomic<int> offThread{0};
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_FALSE(MainQueue::get()->isMainThread());
            for (int i = 0; i < 100; ++i) {
                MainQueue::get()->post([&, t, i] {
                    if (!onGuiThread()) ++offThread;
                    seen[t].push_back(i);
                    ++done;
                });
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(MainQueue::get()->isMainThread());
    ASSERT_TRUE(spinUntil([&] { return done == 800; }));
    EXPECT_EQ(offThread.load(), 0);
    for (const auto& [t, values] : seen) {
        std::vector<int> expected(100);
        for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(values, expected) << "thread " << t;
    }
}

TEST(TrayMessageNotificationCenter, WithoutATrayItemTheMessageShowsInAWindowOfItsOwn) {
    auto center = std::make_shared<TrayMessageNotificationCenter>();
    struct Case {
        std::string title;
        std::string message;
        QString text;
        QString details;
    };
    const std::vector<Case> cases = {
        {"vantrel", "Disconnected.", "Disconnected.", ""},
        {"VPN detected", "Turn it off.", "VPN detected", "Turn it off."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::thread reporter([&] { center->deliver(c.title, c.message); });
        reporter.join();
        drainMainQueue();
        QMessageBox* window = center->shownWindow();
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->text(), c.text);
        EXPECT_EQ(window->informativeText(), c.details);
        EXPECT_EQ(QApplication::topLevelWidgets().count(window), 1) << "one window shows the latest message";
    }
    center->shownWindow()->close();
    EXPECT_EQ(center->shownWindow(), nullptr);
}

}  // namespace
}  // namespace vlx::test
