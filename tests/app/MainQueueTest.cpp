/*
 * Tests that work posted to the main queue from many threads runs on the GUI thread in each
 * thread's own order. It also tests that the tray message notification center gathers messages
 * delivered from other threads into one message list window. Each delivery is made on its own
 * thread, which is joined before drainMainQueue runs the posted work. Only after that does the
 * test read the center's state. Closing the window empties the center's list, so the next delivery
 * starts a new one.
 */
#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>

#include "AppTestSupport.h"
#include "app/notifications/TrayMessageNotificationCenter.h"
#include "app/views/MessageListWindow.h"

namespace vlx::test {
namespace {

TEST(QtMainQueue, WorkFromManyThreadsRunsOnTheGuiThreadInEachThreadsOrder) {
    std::map<int, std::vector<int>> seen;  // touched on the GUI thread only
    std::atomic<int> offThread{0};
    // Reaches 800 only when all 8 threads x 100 tasks have run.
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            EXPECT_FALSE(MainQueue::get()->isMainThread());
            for (int i = 0; i < 100; ++i) {
                // t and i are captured by value because each thread's loop variables are gone
                // before the task runs; seen and the counters are captured by reference.
                MainQueue::get()->post([&, t, i] {
                    if (!onGuiThread()) ++offThread;
                    seen[t].push_back(i);
                    ++done;
                });
            }
        });
    }
    // Joining only guarantees that every post has been made; the tasks run when spinUntil
    // processes the GUI thread's events.
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(MainQueue::get()->isMainThread());
    ASSERT_TRUE(spinUntil([&] { return done == 800; }));
    EXPECT_EQ(offThread.load(), 0);
    for (const auto& [t, values] : seen) {
        std::vector<int> expected(100);
        // The expected order is 0 to 99. Tasks from one thread must keep their posting order,
        // though tasks from different threads may interleave.
        for (int i = 0; i < 100; ++i) expected[static_cast<size_t>(i)] = i;
        EXPECT_EQ(values, expected) << "thread " << t;
    }
}

TEST(TrayMessageNotificationCenter, WithoutATrayItemEveryMessageStaysListedUntilTheWindowCloses) {
    auto center = std::make_shared<TrayMessageNotificationCenter>();
    // The center builds its list window through MessageListWindow::make.
    center->setMessageListMaker(&MessageListWindow::make);
    struct Case {
        std::string title;
        std::string message;
        QString listed;  // a title that is the application's name is left out
    };
    const std::vector<Case> cases = {
        {"vantrel", "Connected.", "Connected."},
        {"VPN detected", "Turn it off.", "VPN detected\nTurn it off."},
        {"vantrel", "Disconnected.", "Disconnected."},
        {"vantrel", "Disconnected.", "Disconnected."},  // the same again is listed again
    };
    QStringList listed;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        // The message is delivered from another thread, and the thread is joined and the queue
        // drained before the checks.
        std::thread reporter([&] { center->deliver(c.title, c.message, std::chrono::system_clock::now()); });
        reporter.join();
        drainMainQueue();
        // listed builds up every expected entry, so each step checks the whole list and not only
        // the newest message.
        listed.append(c.listed);
        ASSERT_NE(center->shownWindow(), nullptr);
        EXPECT_EQ(center->shownMessages(), listed) << "none replaces another";
        int windows = 0;
        // Counts the visible MessageListWindow top-level widgets across the whole application.
        for (QWidget* window : QApplication::topLevelWidgets())
            if (dynamic_cast<MessageListWindow*>(window) && window->isVisible()) ++windows;
        EXPECT_EQ(windows, 1) << "one window lists them all";
    }
    // The texts are shown as they came, never read as markup.
    std::thread reporter([&] { center->deliver("vantrel", "<b>5 < 6</b>", std::chrono::system_clock::now()); });
    reporter.join();
    drainMainQueue();
    bool verbatim = false;
    for (QLabel* label : center->shownWindow()->findChildren<QLabel*>())
        verbatim |= label->text() == "<b>5 < 6</b>" && label->textFormat() == Qt::PlainText;
    EXPECT_TRUE(verbatim);

    // Closed, the messages have been seen: the next one starts a new list.
    center->shownWindow()->close();
    // Closing clears both the center's window pointer and its list of shown messages.
    EXPECT_EQ(center->shownWindow(), nullptr);
    EXPECT_TRUE(center->shownMessages().isEmpty());
    std::thread later([&] { center->deliver("vantrel", "Configuration updated.", std::chrono::system_clock::now()); });
    later.join();
    drainMainQueue();
    EXPECT_EQ(center->shownMessages(), QStringList{"Configuration updated."});
    center->shownWindow()->close();
}

}  // namespace
}  // namespace vlx::test
