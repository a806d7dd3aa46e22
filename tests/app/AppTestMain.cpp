#include <cstdlib>

#include <gtest/gtest.h>
#include <QApplication>

#include "app/shell/QtMainQueue.h"
#include "core/IMainQueue.h"

// The tests run on the GUI thread of a real application with the offscreen platform.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    vlx::MainQueue::set(std::make_shared<vlx::QtMainQueue>());
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    vlx::MainQueue::set(nullptr);
    return result;
}
