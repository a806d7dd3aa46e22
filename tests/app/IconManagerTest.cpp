/*
 * Drives IconManager over a real QSystemTrayIcon and the main bundle's AssetCatalog, recording
 * through an observer every name currentIcon reports. The tests cover how state names map to
 * images, that setIcon takes effect only after the main queue runs, the three-frame load animation
 * with its restarts and stops, a tray item that is gone, and a catalog without images. What the
 * tray shows is compared as 22 by 22 pixmaps against the named asset.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSystemTrayIcon>

#include "AppTestSupport.h"
#include "app/assets/AssetCatalog.h"
#include "app/assets/AssetNames.h"
#include "app/model/IconManager.h"

namespace vlx::test {
namespace {

class IconManagerTest : public AppTest {
protected:
    void SetUp() override {
        // AppTest::SetUp installs the main bundle, so it must run before
        // AssetCatalog::forMainBundle below reads it.
        AppTest::SetUp();
        assets_ = std::make_unique<AssetCatalog>(AssetCatalog::forMainBundle());
        tray_ = std::make_unique<QSystemTrayIcon>();
        manager_ = std::make_unique<IconManager>(tray_.get(), *assets_);
        // Each reported name is appended in order, so shown_ holds the frame sequence that the
        // animation tests compare.
        frames_ = manager_->currentIcon.observe([this](const std::string& name) { shown_.push_back(name); });
    }

    // The tray item shows exactly the named asset.
    bool trayShows(const std::string& asset) const {
        QImage expected = assets_->image(asset).pixmap(22, 22).toImage();
        QImage actual = tray_->icon().pixmap(22, 22).toImage();
        // A null expected image fails the check, so a missing asset cannot match a tray item that
        // has no image.
        return !expected.isNull() && expected == actual;
    }

    std::unique_ptr<AssetCatalog> assets_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    std::unique_ptr<IconManager> manager_;
    std::vector<std::string> shown_;
    // As the last member, the subscription is destroyed before shown_ and the manager.
    Cancellable frames_;
};

TEST_F(IconManagerTest, EveryAssetNameHasAnImage) {
    for (const char* name :
         {AssetNames::vlxIcon, AssetNames::vlxOk, AssetNames::vlxWarn, AssetNames::vlxExp, AssetNames::vlxLoad1,
          AssetNames::vlxLoad2, AssetNames::vlxLoad3, AssetNames::settingsIcon, AssetNames::appIcon}) {
        QImage image = assets_->render(name, QSize(22, 22));
        ASSERT_FALSE(image.isNull()) << name;
        // Drawn, not blank: the outline and the fill both leave pixels.
        int opaque = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) opaque += qAlpha(image.pixel(x, y)) > 200;
        EXPECT_GT(opaque, 60) << name;
    }
    EXPECT_TRUE(assets_->color(AssetNames::windowsHeaderColor).has_value());
    EXPECT_FALSE(assets_->color("NoSuchColor").has_value());
    // The animation frames are named vlx.load.1 and so on, so this dotless name finds nothing.
    EXPECT_TRUE(assets_->image("vlx.load1").isNull()) << "state names are not asset names";
}

TEST_F(IconManagerTest, StateNamesMapToTheirImages) {
    struct Case {
        std::string state;
        std::string image;
    };
    // The mapping is case-sensitive: error shares vlx.exp with exp, while OK, Load, empty and
    // unknown names all fall back to vlx.icon.
    const std::vector<Case> cases = {
        {"ok", "vlx.ok"},     {"warn", "vlx.warn"},     {"exp", "vlx.exp"}, {"error", "vlx.exp"},
        {"icon", "vlx.icon"}, {"vlx.icon", "vlx.icon"}, {"OK", "vlx.icon"}, {"", "vlx.icon"},
        {"Load", "vlx.icon"}, {"unknown", "vlx.icon"},
    };
    for (const auto& c : cases) {
        manager_->setIcon(c.state);
        // setIcon applies on a later turn of the main queue, so the queue is drained before
        // checking.
        drainMainQueue();
        EXPECT_EQ(manager_->currentIcon.get(), c.image) << "state '" << c.state << "'";
        EXPECT_TRUE(trayShows(c.image)) << "state '" << c.state << "'";
        EXPECT_FALSE(manager_->isAnimating.get());
    }
}

TEST_F(IconManagerTest, SetIconChangesTheImageOnlyOnALaterTurn) {
    manager_->setIcon("ok");
    EXPECT_EQ(manager_->currentIcon.get(), "vlx.icon");
    drainMainQueue();
    EXPECT_EQ(manager_->currentIcon.get(), "vlx.ok");
}

TEST_F(IconManagerTest, AnimationCyclesThroughTheThreeFramesFromTheFirst) {
    EXPECT_EQ(IconManager::animationIntervalMs, 250);
    tray_->setIcon(assets_->image("vlx.ok"));
    manager_->startAnimation();
    // Until the first tick the item keeps its image.
    EXPECT_TRUE(trayShows("vlx.ok"));
    // Four frames show the wrap from the third frame back to the first.
    ASSERT_TRUE(spinUntil([&] { return shown_.size() >= 4; }));
    EXPECT_EQ(std::vector<std::string>(shown_.begin(), shown_.begin() + 4),
              (std::vector<std::string>{"vlx.load.1", "vlx.load.2", "vlx.load.3", "vlx.load.1"}));
    EXPECT_TRUE(manager_->isAnimating.get());
}

TEST_F(IconManagerTest, LoadNamesRestartTheAnimationAtTheFirstFrame) {
    // Each load name restarts at the first frame, even while the previous name's animation is
    // running.
    for (const std::string state : {"load", "load1", "load2", "load3"}) {
        shown_.clear();
        manager_->setIcon(state);
        ASSERT_TRUE(spinUntil([&] { return !shown_.empty(); })) << state;
        EXPECT_EQ(shown_.front(), "vlx.load.1") << state;
        EXPECT_TRUE(manager_->isAnimating.get()) << state;
    }
}

TEST_F(IconManagerTest, RestartingKeepsOneTimerFromTheSecondStart) {
    manager_->startAnimation();
    manager_->startAnimation();
    ASSERT_TRUE(spinUntil([&] { return shown_.size() >= 3; }));
    // One timer: no frame is shown twice in a row, which two timers would do.
    EXPECT_EQ(std::vector<std::string>(shown_.begin(), shown_.begin() + 3),
              (std::vector<std::string>{"vlx.load.1", "vlx.load.2", "vlx.load.3"}));
}

TEST_F(IconManagerTest, SetIconDuringTheAnimationStopsItAtOnce) {
    manager_->startAnimation();
    ASSERT_TRUE(spinUntil([&] { return shown_.size() >= 2; }));
    manager_->setIcon("ok");
    // The count is taken right after setIcon, before any drain, so anything recorded later came
    // after the stop.
    const size_t framesAtStop = shown_.size();
    drainMainQueue();
    EXPECT_EQ(manager_->currentIcon.get(), "vlx.ok");
    EXPECT_TRUE(trayShows("vlx.ok"));
    EXPECT_FALSE(manager_->isAnimating.get());
    // No frame comes after the stop: only the one "vlx.ok" assignment.
    shown_.erase(shown_.begin(), shown_.begin() + static_cast<long>(framesAtStop));
    bool late = false;
    // Three intervals, 750 ms, would give a surviving timer time to tick three times.
    QTimer::singleShot(3 * IconManager::animationIntervalMs, [&] { late = true; });
    spinUntil([&] { return late; });
    EXPECT_EQ(shown_, std::vector<std::string>{"vlx.ok"});
}

TEST_F(IconManagerTest, StopKeepsTheLastFrame) {
    manager_->startAnimation();
    ASSERT_TRUE(spinUntil([&] { return shown_.size() >= 2; }));
    manager_->stopAnimation();
    drainMainQueue();
    // The spin ends when the second frame arrives, so vlx.load.2 is the frame that stays.
    EXPECT_EQ(manager_->currentIcon.get(), "vlx.load.2");
    EXPECT_TRUE(trayShows("vlx.load.2"));
    EXPECT_FALSE(manager_->isAnimating.get());
}

TEST_F(IconManagerTest, WithTheItemGoneTheStateStillChanges) {
    tray_.reset();
    manager_->setIcon("warn");
    drainMainQueue();
    EXPECT_EQ(manager_->currentIcon.get(), "vlx.warn");
}

TEST_F(IconManagerTest, MissingImagesLeaveTheItemWithoutAnImage) {
    TempEnv other;
    // This catalog is built on a folder with no resources, so the lookup for vlx.ok yields no
    // image.
    IconManager manager(tray_.get(), AssetCatalog(other.path("no-resources")));
    // An image is set first so that the null icon checked below shows that setIcon cleared it.
    tray_->setIcon(assets_->image("vlx.ok"));
    manager.setIcon("ok");
    drainMainQueue();
    EXPECT_TRUE(tray_->icon().isNull());
    EXPECT_EQ(manager.currentIcon.get(), "vlx.ok");
}

}  // namespace
}  // namespace vlx::test
