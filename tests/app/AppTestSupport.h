#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "core/IMainQueue.h"
#include "core/TaskExecutor.h"
#include "di/VlxComponent.h"
#include "platform/session/AppDirectoryBundle.h"
#include "support/TempEnv.h"

namespace vlx::test {

// Runs the event loop until condition holds; false when it never did. The cap only keeps
// a broken test from hanging; nothing is asserted about how long it took.
inline bool spinUntil(const std::function<bool()>& condition, int capMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!condition()) {
        if (timer.elapsed() > capMs) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

// Runs everything the main queue holds now, and what that work posts in turn, up to depth.
inline void drainMainQueue(int depth = 4) {
    for (int i = 0; i < depth; ++i) {
        bool done = false;
        MainQueue::get()->post([&done] { done = true; });
        spinUntil([&done] { return done; });
    }
}

// Waits for the view model's tasks, then for the work they posted to the GUI thread.
inline void settle() {
    TaskExecutor::shared().waitIdle();
    drainMainQueue();
    TaskExecutor::shared().waitIdle();
    drainMainQueue();
}

inline bool onGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// A status message with a 150-character link, most of it one word that no window is wide enough for.
inline const char* const statusWithLongLink =
    "Your subscription ends on 20 December. Renew at "
    "https://vantrel-config.com/account/renew?ref=tray&utm_source=vantrel&utm_medium=desktop&utm_campaign=renewal"
    "&token=9f8e7d6c5b4a39281706f5e4d3c2b1a0ffe";

// A private HOME and XDG folders, and the build's vantrel.app as the program's bundle.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::AppDirectoryBundle::setMain(std::make_shared<platform::AppDirectoryBundle>(VLX_BUILD_BUNDLE_DIR));
    }
    void TearDown() override {
        settle();
        VlxComponent::resetForTesting();
    }

    TempEnv env_;
};

}  // namespace vlx::test
