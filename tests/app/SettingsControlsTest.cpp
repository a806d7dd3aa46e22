/*
 * Checks how the settings controls look and respond. The controls are rendered onto a transparent
 * image or grabbed from the shown window, and their pixels are compared with palette colours
 * within a small per-channel tolerance. Clicks and hand-made enter, press, move, release and leave
 * events drive them. The tests cover the toggle switch's geometry and colours in both states, its
 * knob animation and help badge, and the two picker rows that share one forwarding setting. They
 * also cover the button's fills and click rule, the panel's size, corners and margins, and how
 * fonts and face names resolve. The SettingsTest fixture supplies openWindow, click, spinUntil and
 * settle.
 */
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QEnterEvent>
#include <QFontInfo>
#include <QImage>
#include <QLayout>
#include <QMouseEvent>

#include "SettingsTestSupport.h"
#include "app/assets/AssetNames.h"
#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/TrafficForwardingPicker.h"
#include "app/views/WindowsStyleButton.h"
#include "app/views/WindowsToggle.h"
#include "platform/session/AppDirectoryBundle.h"

namespace vlx::test {
namespace {

// Equal within a small tolerance per channel, alpha included.
::testing::AssertionResult sameColor(const QColor& actual, const QColor& expected, int tolerance = 3) {
    // The largest difference over the four channels decides. With tolerance 3, a pixel
    // (255,255,255,10) against (255,255,255,8) differs by 2 and passes, while a pixel 4 off in any
    // single channel fails.
    const int d = std::max({std::abs(actual.red() - expected.red()), std::abs(actual.green() - expected.green()),
                            std::abs(actual.blue() - expected.blue()), std::abs(actual.alpha() - expected.alpha())});
    if (d <= tolerance) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got " << actual.name(QColor::HexArgb).toStdString() << ", expected "
                                         << expected.name(QColor::HexArgb).toStdString();
}

// top over bottom, both as they would be composed on screen.
QColor over(const QColor& top, const QColor& bottom) {
    // Source-over blend that weighs by the top colour's alpha only and returns an opaque colour:
    // white at alpha 0.5 over black gives mid grey.
    const double a = top.alphaF();
    auto mix = [a](double t, double b) { return t * a + b * (1 - a); };
    return QColor::fromRgbF(static_cast<float>(mix(top.redF(), bottom.redF())),
                            static_cast<float>(mix(top.greenF(), bottom.greenF())),
                            static_cast<float>(mix(top.blueF(), bottom.blueF())));
}

QColor pixel(const QImage& image, int x, int y) { return image.pixelColor(x, y); }

// The widget as it draws itself over nothing: no window background behind it.
QImage drawn(QWidget& widget) {
    // The image starts fully transparent, so anything the widget leaves unpainted reads as alpha
    // 0. That lets the "clear" checks tell a missing fill from a dark one.
    QImage image(widget.size(), QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    // Only DrawChildren is passed, without the window-background flag, so just the widget's own
    // painting lands on the image.
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

class SettingsControlsTest : public SettingsTest {};

TEST_F(SettingsControlsTest, SwitchIsDrawnInTheColoursOfItsState) {
    bool on = false;
    int writes = 0;
    WindowsToggle row(QStringLiteral("Row"),
                      Binding<bool>([&] { return on; }, [&](const bool& v) { on = v, ++writes; }),
                      QStringLiteral("help"));
    row.resize(300, 24);
    // Activating the layout gives switchRect its final place without showing the row.
    row.layout()->activate();
    const QPoint s = row.switchRect().topLeft();
    // The row is 24 high and the switch 20, so centring puts the switch's top at (24 - 20) / 2 =
    // 2.
    ASSERT_EQ(s.y(), 2) << "centred in the row";
    ASSERT_EQ(row.switchRect().size(), QSize(40, 20));
    const QColor clear(0, 0, 0, 0);

    // Probes are relative to the switch's top-left s. The knob is centred at (10,10). A pixel 5 to
    // its left is white while one 7 to its left and one 7 above are clear, so the knob's radius
    // lies between those distances. The middle of the track is clear because the off track is only
    // outlined.
    QImage off = drawn(row);
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 20, s.y()), Color::windowsTextPurple())) << "outline, top middle";
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 20, s.y() + 10), clear)) << "no fill";
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 10, s.y() + 10), Qt::white)) << "knob centre";
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 5, s.y() + 10), Qt::white)) << "knob reaches 4 from the left";
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 3, s.y() + 10), clear)) << "and no further";
    EXPECT_TRUE(sameColor(pixel(off, s.x() + 10, s.y() + 3), clear)) << "4 from the top";

    // Once on, the knob's centre moves to (30,10). The point 4 right of it is still black but 6
    // right shows the track fill, and the old knob centre at (10,10) now shows the fill too.
    on = true;
    row.refresh();  // not shown: the knob is at once in its place
    QImage lit = drawn(row);
    EXPECT_TRUE(sameColor(pixel(lit, s.x() + 20, s.y()), Color::windowsToggleActive())) << "no outline, filled";
    EXPECT_TRUE(sameColor(pixel(lit, s.x() + 10, s.y() + 10), Color::windowsToggleActive()));
    EXPECT_TRUE(sameColor(pixel(lit, s.x() + 30, s.y() + 10), Qt::black)) << "knob centre";
    EXPECT_TRUE(sameColor(pixel(lit, s.x() + 34, s.y() + 10), Qt::black)) << "knob reaches 4 from the right";
    EXPECT_TRUE(sameColor(pixel(lit, s.x() + 36, s.y() + 10), Color::windowsToggleActive())) << "and no further";
    // Drawing and refresh only read the binding; the setter must never run.
    EXPECT_EQ(writes, 0);
}

TEST_F(SettingsControlsTest, KnobSlidesWhileTheTrackChangesAtOnce) {
    bool on = false;
    WindowsToggle row(QStringLiteral("Row"), Binding<bool>([&] { return on; }, [&](const bool& v) { on = v; }),
                      QString());
    row.resize(300, 24);
    row.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
    // A click writes through the binding. The track reflects the new state at once while the knob
    // animates, and after the animation the knob sits at position 1.0, drawn black at (30,10).
    click(&row);
    EXPECT_TRUE(on);
    EXPECT_TRUE(row.shownOn()) << "the track is lit at once";
    EXPECT_TRUE(row.isAnimating());
    ASSERT_TRUE(spinUntil([&row] { return !row.isAnimating(); }));
    EXPECT_DOUBLE_EQ(row.knobPosition(), 1.0);
    const QPoint s = row.switchRect().topLeft();
    EXPECT_TRUE(sameColor(pixel(drawn(row), s.x() + 30, s.y() + 10), Qt::black));
}

TEST_F(SettingsControlsTest, RowWithoutHelpTextHasNoBadge) {
    bool on = false;
    Binding<bool> binding([&] { return on; }, [&](const bool& v) { on = v; });
    // Both rows share one binding. Only the one given non-empty help text shows a badge: 16 by 16,
    // carrying that text as its tooltip, and placed to the right of the label.
    WindowsToggle plain(QStringLiteral("Plain"), binding, QString());
    WindowsToggle helped(QStringLiteral("Helped"), binding, QStringLiteral("Some help"));
    plain.show();
    helped.show();
    EXPECT_FALSE(plain.badge()->isVisible());
    ASSERT_TRUE(helped.badge()->isVisible());
    EXPECT_EQ(helped.badge()->toolTip(), "Some help");
    EXPECT_EQ(helped.badge()->size(), QSize(16, 16));
    EXPECT_GT(helped.badge()->x(), helped.label()->geometry().right()) << "the badge follows the label";
}

TEST_F(SettingsControlsTest, PickerRowsExcludeEachOtherWithOneWritePerClick) {
    struct Case {
        SystemTrafficForwarding before;
        int row;  // 1: PAC script, 2: system proxy
        SystemTrafficForwarding after;
    };
    using M = SystemTrafficForwarding;
    // The two rows act as exclusive switches over one value. Clicking an unlit row selects its
    // mode; clicking the lit row goes to DISABLED. For example, GLOBAL with row 2 clicked gives
    // DISABLED, and PAC with row 2 clicked gives GLOBAL.
    const std::vector<Case> cases = {
        {M::DISABLED, 1, M::PAC},    {M::DISABLED, 2, M::GLOBAL}, {M::GLOBAL, 1, M::PAC},
        {M::GLOBAL, 2, M::DISABLED}, {M::PAC, 1, M::DISABLED},    {M::PAC, 2, M::GLOBAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.before)) + " row " + std::to_string(c.row));
        M selection = c.before;
        std::vector<M> writes;
        TrafficForwardingPicker picker(Binding<M>([&] { return selection; },
                                                  [&](const M& m) {
                                                      writes.push_back(m);
                                                      selection = m;
                                                  }));
        picker.resize(300, 60);
        picker.show();
        EXPECT_EQ(picker.pacRow()->shownOn(), c.before == M::PAC);
        EXPECT_EQ(picker.systemProxyRow()->shownOn(), c.before == M::GLOBAL);
        click(c.row == 1 ? picker.pacRow() : picker.systemProxyRow());
        // Exactly one write per click, even when the selection jumps straight from one mode to the
        // other.
        EXPECT_EQ(writes, std::vector<M>{c.after});
        EXPECT_EQ(picker.pacRow()->shownOn(), c.after == M::PAC);
        EXPECT_EQ(picker.systemProxyRow()->shownOn(), c.after == M::GLOBAL);
    }
}

TEST_F(SettingsControlsTest, ButtonSizeAndFillFollowThePointer) {
    int clicks = 0;
    // The default width is 110 and the height is 32. A requested width of 150 is kept although the
    // title is longer than that width fits.
    WindowsStyleButton standard(QStringLiteral("Apply"), WindowsStyleButton::defaultWidth, [&] { ++clicks; });
    WindowsStyleButton wide(QStringLiteral("A much longer title than fits"), 150, [] {});
    EXPECT_EQ(standard.size(), QSize(110, 32));
    EXPECT_EQ(wide.size(), QSize(150, 32));

    // (6,16) is inside the fill at half the 32 px height, clear of the title.
    auto fill = [&standard] { return pixel(drawn(standard), 6, 16); };
    const QPointF inside(5, 5), outside(500, 5);
    // The idle fill is white at alpha 8 out of 255, about 3 %.
    EXPECT_TRUE(sameColor(fill(), QColor(255, 255, 255, 8))) << "white at 3 %";

    QEnterEvent enter(inside, inside, inside);
    // Events are sent straight to the unshown button, so only its state flags and the fill they
    // select are checked here.
    QCoreApplication::sendEvent(&standard, &enter);
    EXPECT_TRUE(standard.isHovered());
    EXPECT_TRUE(sameColor(fill(), Color::windowsButtonHover()));

    QMouseEvent press(QEvent::MouseButtonPress, inside, inside, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&standard, &press);
    EXPECT_TRUE(standard.isPressed());
    EXPECT_TRUE(sameColor(fill(), Color::windowsButtonPressed())) << "pressed wins over hovered";

    // Moving outside with the button still held keeps the pressed state and its fill.
    QMouseEvent drag(QEvent::MouseMove, outside, outside, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&standard, &drag);
    EXPECT_TRUE(sameColor(fill(), Color::windowsButtonPressed())) << "held down outside: still pressed";

    // Releasing outside ends the press without counting a click, and a later leave event restores
    // the idle fill.
    QMouseEvent release(QEvent::MouseButtonRelease, outside, outside, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&standard, &release);
    EXPECT_FALSE(standard.isPressed());
    EXPECT_EQ(clicks, 0) << "released outside: no click";
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(&standard, &leave);
    EXPECT_FALSE(standard.isHovered());
    EXPECT_TRUE(sameColor(fill(), QColor(255, 255, 255, 8)));

    // Only a real click on the shown button counts, exactly once.
    standard.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&standard));
    click(&standard);
    EXPECT_EQ(clicks, 1);
}

TEST_F(SettingsControlsTest, PanelHasItsSizeCornersAndColour) {
    SettingsWindow* window = openWindow();
    SettingsView* view = window->view();
    // The view fills the window: both are 560 by 520.
    EXPECT_EQ(view->size(), QSize(560, 520));
    EXPECT_EQ(window->size(), QSize(560, 520));
    auto header = AssetCatalog::forMainBundle().color(AssetNames::windowsHeaderColor);
    ASSERT_TRUE(header);

    const QImage image = window->grab().toImage();
    ASSERT_EQ(image.size(), QSize(560, 520));
    // The panel colour is the window background composed over the header colour. The four extreme
    // corners show the bare header colour because the panel is rounded off there.
    const QColor panel = over(Color::windowsBackground(), *header);
    for (QPoint corner : {QPoint(0, 0), QPoint(559, 0), QPoint(0, 519), QPoint(559, 519)})
        EXPECT_TRUE(sameColor(pixel(image, corner.x(), corner.y()), *header)) << "rounded off at " << corner.x();
    // Points near the edges and corners but past the rounding must already show the panel colour.
    for (QPoint inside : {QPoint(7, 2), QPoint(280, 0), QPoint(552, 517), QPoint(2, 260)})
        EXPECT_TRUE(sameColor(pixel(image, inside.x(), inside.y()), panel)) << "panel at " << inside.x();

    // The content starts 28 below the top and 20 inside the leading edge.
    EXPECT_EQ(view->linkField()->parentWidget()->mapTo(view, QPoint(0, 0)).y(), 28);
    EXPECT_EQ(view->autostartRow()->mapTo(view, QPoint(0, 0)).x(), 20);
    // The field's box is 32 high, and the log box is 520 wide, which is 560 less 20 on each side.
    EXPECT_EQ(view->linkField()->parentWidget()->height(), 32);
    EXPECT_EQ(view->logBox()->width(), 520);
}

TEST_F(SettingsControlsTest, FontsComeFromTheBundledFamilyAtTheirWeights) {
    struct Case {
        QFont font;
        QFont::Weight weight;
    };
    const std::vector<Case> cases = {
        {Font::vlxFontRegular(14, std::nullopt), QFont::Normal},
        {Font::vlxFontBlack(12, std::nullopt), QFont::Black},
        {Font::vlxFontBold(14, std::nullopt), QFont::Bold},
        {Font::vlxFontLight(12, std::nullopt), QFont::Light},
    };
    const std::filesystem::path fonts = platform::AppDirectoryBundle::main()->resourcesPath() + "/fonts";
    ASSERT_TRUE(std::filesystem::exists(fonts / "Inter-Regular.otf")) << "the bundle carries its font";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.weight);
        // QFontInfo reports the font that actually resolved, so family and weight are checked
        // against what was matched, not just requested.
        const QFontInfo info(c.font);
        EXPECT_EQ(info.family(), "Inter");
        EXPECT_EQ(info.weight(), c.weight);
        EXPECT_EQ(info.pixelSize(), c.font.pixelSize());
    }
    EXPECT_EQ(Font::vlxFontBold(14, std::nullopt).pixelSize(), 14);

    // An explicit family wins over the preferred one.
    EXPECT_EQ(Font::vlxFontBold(14, Font::VLXFontFamily::muller).families(), QStringList{"MullerBold"});
    // preferredFamily is a static setting that outlives this test. It is set back to system at the
    // end, and the checks in between are EXPECTs, so the reset runs even when one of them fails.
    Font::VLXFontConfiguration::preferredFamily = Font::VLXFontFamily::muller;
    EXPECT_EQ(Font::vlxFontLight(12, std::nullopt).families(), QStringList{"Muller-Light"});
    // An explicit system family overrides the preferred one and resolves to the bundled family.
    EXPECT_EQ(QFontInfo(Font::vlxFontLight(12, Font::VLXFontFamily::system)).family(), "Inter");
    Font::VLXFontConfiguration::preferredFamily = Font::VLXFontFamily::system;
}

TEST_F(SettingsControlsTest, FaceNamesMatchExactly) {
    // Only these exact face names map. The bold name has no hyphen while the others do, and any
    // other case, hyphenation or the empty string gives nullopt.
    EXPECT_EQ(Font::mullerFontFromRaw("MullerBold"), Font::MullerFont::bold);
    EXPECT_EQ(Font::mullerFontFromRaw("Muller-Regular"), Font::MullerFont::regular);
    EXPECT_EQ(Font::mullerFontFromRaw("Muller-Black"), Font::MullerFont::black);
    EXPECT_EQ(Font::mullerFontFromRaw("Muller-Light"), Font::MullerFont::light);
    for (const char* other : {"Muller-Bold", "mullerbold", "Muller-regular", ""})
        EXPECT_EQ(Font::mullerFontFromRaw(other), std::nullopt) << other;
}

}  // namespace
}  // namespace vlx::test
