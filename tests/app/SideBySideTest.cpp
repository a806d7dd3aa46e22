#include <vector>

#include <gtest/gtest.h>

#include "app/views/SideBySide.h"

namespace vlx::test {
namespace {

// The settings window (560 x 548 with its frame, or the screen's height where that is
// smaller) opens in the middle of the screen's free area; the menu window (200 x 260)
// then opens beside it.
TEST(SideBySide, TheSecondWindowStandsBesideTheFirstWheneverTheScreenHasRoom) {
    struct Case {
        const char* what;
        QRect area;
        QRect first;
        QPoint firstAt;   // where the first goes
        QPoint secondAt;  // where the second goes
    };
    const int gap = 12;
    const QSize second(200, 260);
    const std::vector<Case> cases = {
        {"1920 x 1080: right of it", {0, 0, 1920, 1050}, {680, 251, 560, 548}, {680, 251}, {1252, 251}},
        {"1280 x 720: right of it", {0, 0, 1280, 690}, {360, 71, 560, 548}, {360, 71}, {932, 71}},
        {"moved to the right edge: left of it", {0, 0, 1280, 690}, {720, 71, 560, 548}, {720, 71}, {508, 71}},
        {"800 x 800: the first moves aside", {0, 0, 800, 800}, {120, 126, 560, 548}, {14, 126}, {586, 126}},
        {"a panel on the left leaves no room for both", {48, 0, 752, 800}, {144, 126, 560, 548}, {48, 126}, {600, 126}},
        // 1280 x 720 at twice the size: no room for both, so the second covers the far end
        // of the first, away from the labels at its start.
        {"640 x 360: no room for both", {0, 0, 640, 360}, {40, 0, 560, 360}, {0, 0}, {440, 0}},
        {"the first lower than the second fits", {0, 0, 1280, 690}, {360, 600, 560, 90}, {360, 600}, {932, 430}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const SideBySide placed = SideBySide::place(c.first, second, c.area, gap);
        EXPECT_EQ(placed.first, c.firstAt);
        EXPECT_EQ(placed.second, c.secondAt);
        const QRect first(placed.first, c.first.size());
        const QRect other(placed.second, second);
        EXPECT_TRUE(c.area.contains(other)) << "on the screen";
        if (c.first.width() + gap + second.width() <= c.area.width()) {
            EXPECT_FALSE(first.intersects(other)) << "beside, not over";
        }
    }
}

}  // namespace
}  // namespace vlx::test
