/*
 * Checks CompanionWindow::place against a table of screens. Each case builds a Scene from the
 * screen area, the settings window and its fields, the field being typed in, the menu window and
 * its Exit item, and other windows of the kind already open, then compares the returned top-left
 * point with the expected one. Every case also checks that the placed frame stays on the screen
 * and off the typed-in field and Exit. Cases that have room also check that it clears the fields,
 * the menu window, the other windows and the settings window's left edge.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>
#include <QRect>

#include "app/views/CompanionWindow.h"

namespace vlx::test {
namespace {

// Screens as the application meets them, in frames. The settings window's link and port
// fields at text scale 1 and 1.25, without a window manager; the menu window with a long
// failure as its state.
const QRect area800{0, 0, 800, 600};
const QRect settings800{14, 39, 560, 520};
const std::vector<QRect> fields800{{252, 67, 302, 32}, {252, 109, 302, 32}};
const QRect menu800{586, 39, 200, 262};
// Exit lies inside the menu window: x 597 to 775 within 586 to 786, and y 268 to 290 within 39 to
// 301.
const QRect exit800{597, 268, 178, 22};
const QRect area720{0, 0, 1280, 720};
const QRect settings125{289, 34, 700, 651};
const std::vector<QRect> fields125{{588, 90, 377, 40}, {588, 143, 377, 40}};
const QRect menu125{1001, 34, 250, 310};
const QRect exit125{1013, 326, 227, 28};
const QSize messages(322, 301);  // four messages
const QSize notice(364, 184);
const QSize notice125(453, 218);

TEST(CompanionWindow, StandsClearOfTheSettingsFieldsAndTheMenuWindowWhereTheScreenHasRoom) {
    // An empty default QRect has no pixels, so QRect::intersects is false against it and a case
    // without a settings or menu window is checked against nothing there.
    struct Case {
        const char* what;
        QRect area;
        QRect settings = {};  // invalid: not open
        QRect menu = {};
        QPoint at;
        std::vector<QRect> others = {};  // windows of the same kind already open
        std::vector<QRect> fields = {};
        // Without an explicit frame, each case places a 460 by 300 window.
        QSize frame = {460, 300};
        // Left empty, this is a first placement; given, place decides whether the current spot can
        // stay.
        std::optional<QPoint> now = {};  // where it is, placed again as it grows or is raised
        QRect exit = {};
        QRect typing = {};
        // When false, only the screen, the typed-in field and Exit are hard limits; the loop skips
        // the remaining checks.
        bool room = true;  // a place that covers none of them exists
    };
    // Worked example from the third case: the menu window's right edge is 1472 + 200 = 1672, and
    // 1672 + 12 + 460 = 2144 passes 1920, so the window goes left, ending at 428 + 460 = 888, 12
    // short of the settings window's left edge 900.
    const std::vector<Case> cases = {
        {"1920 x 1080: right of it", {0, 0, 1920, 1050}, {680, 251, 560, 548}, {}, {1252, 251}},
        {"right of the menu window beside it", {0, 0, 1920, 1050}, {600, 251, 560, 548}, {1172, 251, 200, 260},
         {1384, 251}},
        {"no room right of both: left of both", {0, 0, 1920, 1050}, {900, 251, 560, 548}, {1472, 251, 200, 260},
         {428, 251}},
        {"no room beside both: below the menu window", {0, 0, 1280, 690}, {200, 71, 560, 548}, {772, 71, 200, 260},
         {772, 343}},
        {"below the menu window, over the far end", {0, 0, 1280, 690}, {360, 71, 560, 548}, {932, 71, 200, 260},
         {820, 343}},
        {"no room below it: above it", {0, 0, 1280, 690}, {360, 71, 560, 548}, {932, 380, 200, 260}, {820, 68}},
        {"the menu window left of it: below that", {0, 0, 1280, 690}, {620, 71, 560, 548}, {408, 71, 200, 260},
         {148, 343}},
        {"no room in the menu's column: over the settings window, not the menu window", {0, 0, 1280, 690},
         {360, 71, 560, 548}, {932, 200, 200, 260}, {460, 0}},
        {"moved to the right edge: left of it", {0, 0, 1280, 690}, {720, 71, 560, 548}, {}, {248, 71}},
        {"no room either side: over its far end, above the middle", {0, 0, 800, 800}, {120, 126, 560, 548}, {},
         {340, 0}},
        {"a panel on top", {0, 32, 1920, 1018}, {680, 0, 560, 548}, {}, {1252, 32}},
        {"another window of the kind left of both: below the menu window", {0, 0, 1920, 1050}, {610, 163, 700, 510},
         {1322, 163, 200, 180}, {1322, 355}, {{142, 163, 456, 220}}},
        {.what = "where it is covers nothing: it stays", .area = {0, 0, 1920, 1050}, .settings = {680, 251, 560, 548},
         .at = {100, 700}, .now = QPoint(100, 700)},
        {.what = "a later message, the settings window opened over it since: beside it again",
         .area = {0, 0, 1920, 1050}, .settings = {680, 251, 560, 548}, .at = {1252, 251},
         .fields = {{918, 279, 302, 32}, {918, 321, 302, 32}}, .now = QPoint(800, 260)},
        {.what = "kept over the settings window's switches and Apply, with room beside it: beside it",
         .area = {0, 0, 1920, 1050}, .settings = {680, 251, 560, 548}, .at = {1252, 251},
         .fields = {{918, 279, 302, 32}, {918, 321, 302, 32}}, .now = QPoint(760, 480)},
        {.what = "grown below the menu window past the screen's end: not up over Exit", .area = {0, 0, 1280, 690},
         .settings = {360, 71, 560, 548}, .menu = {932, 71, 200, 260}, .at = {471, 290},
         .fields = {{598, 99, 302, 32}, {598, 141, 302, 32}}, .frame = {460, 400}, .now = QPoint(820, 343), .exit = {943, 296, 178, 22}, .room = false},
        {.what = "grown beside the menu window alone: still beside it", .area = {0, 0, 1280, 690},
         .menu = {100, 300, 200, 262}, .at = {312, 290}, .frame = {322, 400}, .now = QPoint(312, 300),
         .exit = {111, 529, 178, 22}},
        {.what = "800 x 600, no room: the messages clear of the fields and the menu window", .area = area800,
         .settings = settings800, .menu = menu800, .at = {263, 299}, .fields = fields800, .frame = messages,
         .exit = exit800, .room = false},
        {.what = "800 x 600: the notice below the menu window, over the log's far end", .area = area800,
         .settings = settings800, .menu = menu800, .at = {436, 313}, .fields = fields800, .frame = notice,
         .exit = exit800},
        {.what = "800 x 600: the messages beside the notice, clear of it too", .area = area800,
         .settings = settings800, .menu = menu800, .at = {102, 299}, .others = {{436, 313, 364, 184}},
         .fields = fields800, .frame = messages, .exit = exit800, .room = false},
        {.what = "text scale 1.25: the notice below the menu window, clear of the fields", .area = area720,
         .settings = settings125, .menu = menu125, .at = {827, 356}, .fields = fields125, .frame = notice125,
         .exit = exit125},
        {.what = "no room at all: never the field being typed in, never Exit", .area = {0, 0, 640, 480},
         .settings = {0, 0, 560, 480}, .menu = {440, 0, 200, 300}, .at = {39, 114},
         .fields = {{238, 28, 302, 32}, {238, 70, 302, 32}}, .frame = {400, 300}, .exit = {451, 270, 178, 22},
         .typing = {238, 70, 302, 32}, .room = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The arguments follow Scene's aggregate order, which differs from Case's field order.
        CompanionWindow::Scene scene{c.area, c.settings, c.fields, c.typing, c.menu, c.exit, c.others};
        // Passing now lets the re-placement cases, such as one that grew or was raised, be judged
        // from where the window already is.
        const QPoint at = CompanionWindow::place(scene, c.frame, c.now);
        EXPECT_EQ(at, c.at);
        // For the first case, the point 1252,251 with the default frame spans x 1252 to 1711,
        // clear of the settings window's right edge at 680 + 560 = 1240.
        const QRect placed(at, c.frame);
        // contains needs the whole frame inside the area, so with a panel taking y 0 to 31 the
        // expected y is 32, not 0.
        EXPECT_TRUE(c.area.contains(placed)) << "on the screen";
        EXPECT_FALSE(placed.intersects(c.typing)) << "never over the field being typed in";
        EXPECT_FALSE(placed.intersects(c.exit)) << "never over Exit";
        // Cases without room stop here, after the checks every placement must pass.
        if (!c.room) continue;
        // Covering the settings window is allowed only to the right of its left edge, as in the
        // 800 by 800 case, where x 340 lies past the left edge at 120.
        EXPECT_TRUE(!placed.intersects(c.settings) || placed.left() > c.settings.left())
            << "never over the start of the settings window";
        for (const QRect& field : c.fields) EXPECT_FALSE(placed.intersects(field)) << "the fields stay in sight";
        EXPECT_FALSE(placed.intersects(c.menu)) << "the menu window stays in sight";
        for (const QRect& other : c.others) EXPECT_FALSE(placed.intersects(other));
    }
}

}  // namespace
}  // namespace vlx::test
