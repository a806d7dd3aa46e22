/*
 * Checks the process-wide holder of the VlxModule. Reading before any module is set must stop the
 * process with a message. A later set replaces the module while services taken from the earlier
 * one stay usable, and several threads may read while another replaces it. Each test calls
 * resetForTesting so global state does not carry into the next.
 */
#include <gtest/gtest.h>

#include "di/VlxComponent.h"
#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"

namespace vlx {
namespace {

std::shared_ptr<VlxModule> makeModule(std::shared_ptr<ILogger> logger) {
    // Only a logger and a localizer are given; the first two dependencies are null, and these
    // tests never use them.
    return std::make_shared<VlxModule>(nullptr, nullptr, std::move(logger), std::make_shared<test::StaticLocalizer>());
}

TEST(VlxComponentDeathTest, ReadingBeforeAnyModuleStopsWithMessage) {
    // Reset first, since an earlier test in this process may have left a module set.
    VlxComponent::resetForTesting();
    EXPECT_DEATH(VlxComponent::vlxModule(), "VlxModule must be initialized before use");
}

TEST(VlxComponent, LaterSetWinsWhileEarlierReadersKeepTheirServices) {
    auto first = std::make_shared<test::RecordingLogger>();
    auto second = std::make_shared<test::RecordingLogger>();
    VlxComponent::setVlxModule(makeModule(first));
    auto heldByComponent = VlxComponent::vlxModule()->logger();
    VlxComponent::setVlxModule(makeModule(second));

    EXPECT_EQ(VlxComponent::vlxModule()->logger().get(), second.get());
    // The replaced module's service stays alive for whoever took it.
    heldByComponent->logMessage("still here");
    EXPECT_EQ(first->messages(), std::vector<std::string>{"still here"});
    VlxComponent::resetForTesting();
}

TEST(VlxComponent, ReadsFromManyThreadsWhileReplacedAreSafe) {
    auto logger = std::make_shared<test::RecordingLogger>();
    VlxComponent::setVlxModule(makeModule(logger));
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([] {
            for (int i = 0; i < 2000; ++i) ASSERT_TRUE(VlxComponent::vlxModule()->logger());
        });
    }
    // Four threads read 2000 times each while this thread replaces the module 200 times; every
    // read must still yield a non-null logger.
    for (int i = 0; i < 200; ++i) VlxComponent::setVlxModule(makeModule(logger));
    for (auto& r : readers) r.join();
    VlxComponent::resetForTesting();
}

}  // namespace
}  // namespace vlx
