/*
 * Tests how the desktop's text size reaches the application. DesktopTextScale turns KDE's forced
 * font DPI or GNOME's text-scaling factor into a factor clamped to its minimum and maximum, and
 * read() finds these in the user's config files. Font::VLXFontConfiguration::textScale then
 * enlarges the settings panel, its switches and the menu window's buttons. The scaled fixture
 * resets that shared static in TearDown, so no test leaks its scale into the next.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>

#include "SettingsTestSupport.h"
#include "app/shell/DesktopTextScale.h"
#include "app/views/Font.h"
#include "app/views/Color.h"
#include "app/views/SettingsView.h"
#include "app/views/TrayMenuWindow.h"
#include "app/views/WindowsToggle.h"

namespace vlx::test {
namespace {

TEST(DesktopTextScaleTest, KdeForcedFontDpiBecomesAFactor) {
    struct Case {
        const char* text;
        std::optional<double> factor;
    };
    const std::vector<Case> cases = {
        {"[General]\nforceFontDPI=120\n", 1.25},
        {"[General]\nfont=Noto Sans,10\nforceFontDPI = 144\n", 1.5},
        {"[General]\nforceFontDPI=0\n", std::nullopt},  // KDE forces nothing
        {"[General]\nforceFontDPI=\n", std::nullopt},
        {"[General]\nforceFontDPI=lots\n", std::nullopt},
        {"[KDE]\nforceFontDPI=120\n", std::nullopt},  // another section's key
        {"[General]\nforceFontDPI=960\n", DesktopTextScale::maximum},
        {"[General]\nforceFontDPI=12\n", DesktopTextScale::minimum},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DesktopTextScale::fromKdeConfig(c.text), c.factor);
    }
}

TEST(DesktopTextScaleTest, GnomesFactorIsKeptWithinBounds) {
    struct Case {
        std::optional<double> stored;
        std::optional<double> factor;
    };
    // Zero and negative factors give none, in-range values pass through unchanged, and
    // out-of-range ones clamp.
    const std::vector<Case> cases = {
        {1.25, 1.25},
        {1.0, 1.0},
        {2.0, 2.0},
        {0.0, std::nullopt},
        {-1.0, std::nullopt},
        {std::nullopt, std::nullopt},
        {5.0, DesktopTextScale::maximum},
        {0.1, DesktopTextScale::minimum},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored ? std::to_string(*c.stored) : "none");
        EXPECT_EQ(DesktopTextScale::fromGnomeFactor(c.stored), c.factor);
    }
}

class ScaledSettingsTest : public SettingsTest {
protected:
    // The widget's whole height shows in the scrolled area, and its leading part at least
    // (a row wider than the screen shows the rest when scrolled sideways).
    static bool inSight(QScrollArea* scroller, const QWidget* widget) {
        // mapTo puts the widget's top-left into viewport coordinates, so shown is the widget as
        // the viewport sees it.
        const QRect shown(widget->mapTo(scroller->viewport(), QPoint(0, 0)), widget->size());
        const QRect area = scroller->viewport()->rect();
        return shown.top() >= area.top() && shown.bottom() <= area.bottom() && shown.left() >= area.left() &&
               shown.left() < area.right();
    }
    void TearDown() override {
        // textScale is read by every widget made afterwards, so it is reset before the base
        // fixture tears down.
        Font::VLXFontConfiguration::textScale = 1.0;
        SettingsTest::TearDown();
    }
};

TEST_F(ScaledSettingsTest, OnKdeTheForcedFontDpiOfTheUsersSettingsIsRead) {
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    // The file goes under the test environment's config folder, where read() finds kcmfonts when
    // the desktop is KDE.
    writeFile(env_.path("config/kcmfonts"), "[General]\nforceFontDPI=120\n");
    EXPECT_EQ(DesktopTextScale::read(), 1.25);
}

TEST_F(ScaledSettingsTest, GnomesFactorIsReadFromTheUsersSettings) {
    // The private key file backend, as a GNOME session without dconf stores it.
    EXPECT_EQ(DesktopTextScale::read(), 1.0) << "nothing stored: GNOME's default";
    // With no desktop set and no key file, read() gives 1.0; from here the key file's factor is
    // what changes the result.
    env_.set("XDG_CURRENT_DESKTOP", "GNOME");
    writeFile(env_.path("config/glib-2.0/settings/keyfile"),
              "[org/gnome/desktop/interface]\ntext-scaling-factor=1.25\n");
    EXPECT_EQ(DesktopTextScale::read(), 1.25);
    // On KDE without a forced font DPI, GNOME's factor still counts.
    env_.set("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(DesktopTextScale::read(), 1.25);
}

TEST_F(ScaledSettingsTest, LargerTextGrowsThePanelAndEveryControlStaysReachable) {
    // Larger than the test screen (800 x 800 points) has room for.
    Font::VLXFontConfiguration::textScale = 1.6;
    SettingsWindow* window = openWindow();
    SettingsView* view = window->view();
    // 13 × 1.6 = 20.8, so the field's pixel size comes out at 21.
    EXPECT_EQ(view->linkField()->font().pixelSize(), 21) << "13 px text at 1.6";
    // 896 and 832 are 560 and 520 scaled by 1.6; the panel must grow at least in step with its
    // text.
    EXPECT_GE(view->width(), 896);
    EXPECT_GE(view->height(), 832);
    EXPECT_GE(view->linkField()->parentWidget()->height(), 51) << "the boxes grow with their text";

    // Nothing is cut off: every row lies inside the panel.
    for (QWidget* child : view->findChildren<QWidget*>()) {
        // Hidden children are skipped; only what the user can see must lie inside the panel.
        if (!child->isVisibleTo(view)) continue;
        const QRect inPanel(child->mapTo(view, QPoint(0, 0)), child->size());
        EXPECT_TRUE(view->rect().contains(inPanel)) << child->metaObject()->className() << " "
                                                    << child->accessibleName().toStdString();
    }

    // The panel is taller than this screen has room for: the window fits and the panel
    // scrolls to whatever has the keyboard.
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // An assert, because if the panel fitted the screen the scrolling checks below would prove
    // nothing.
    ASSERT_GT(view->height(), screen.height());
    EXPECT_LE(window->height(), screen.height());
    auto* scroller = window->findChild<QScrollArea*>();
    ASSERT_NE(scroller, nullptr);
    // Key clicks go to the focused widget, so the window must be active before tabbing starts.
    ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    for (QWidget* control : view->focusOrder()) {
        if (!control->isVisibleTo(view)) continue;
        SCOPED_TRACE(control->accessibleName().toStdString());
        // Reached as a keyboard user reaches it.
        for (int i = 0; i < 40 && QApplication::focusWidget() != control; ++i)
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window, Qt::Key_Tab);
        // Forty presses bound the search; if Tab never lands on the control, the assert stops here
        // rather than checking another widget.
        ASSERT_EQ(QApplication::focusWidget(), control);
        // Gaining focus must scroll the panel until the control is in sight.
        EXPECT_TRUE(inSight(scroller, control));
    }
    const QLabel* version = nullptr;
    // The last label whose text starts with Version is the one taken.
    for (QLabel* label : view->findChildren<QLabel*>())
        if (label->text().startsWith("Version")) version = label;
    ASSERT_NE(version, nullptr);
    // const_cast only because ensureWidgetVisible takes a non-const widget; it scrolls the area
    // and leaves the label as it is.
    scroller->ensureWidgetVisible(const_cast<QLabel*>(version));
    scroller->horizontalScrollBar()->setValue(0);  // back to the start of the line
    EXPECT_TRUE(inSight(scroller, version)) << "the version line can be scrolled to";
}

TEST_F(ScaledSettingsTest, SwitchesGrowWithTheTextBesideThem) {
    struct Case {
        double scale;
        QSize track;
    };
    // The track is 40 × 20 at scale 1.0 and grows in proportion: 1.5 gives 60 × 30, 2.0 gives 80 ×
    // 40.
    for (const auto& c : std::vector<Case>{{1.0, {40, 20}}, {1.5, {60, 30}}, {2.0, {80, 40}}}) {
        SCOPED_TRACE(c.scale);
        Font::VLXFontConfiguration::textScale = c.scale;
        // on starts true, so the binding draws the switch in its on state.
        bool on = true;
        WindowsToggle row(QStringLiteral("Start at login"), Binding<bool>([&] { return on; }, [&](const bool& v) { on = v; }),
                          QStringLiteral("help"));
        row.adjustSize();
        QImage image(row.size(), QImage::Format_ARGB32);
        // A transparent fill, so pixels the row does not paint cannot match the colours checked
        // below.
        image.fill(Qt::transparent);
        row.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);  // lays the row out first
        const QRect track = row.switchRect();
        EXPECT_EQ(track.size(), c.track);
        // Switched on: the filled track reaches its far end, the black knob sits near it.
        const int y = track.center().y();
        // x is in unscaled track units: at scale 1.5, at(38) samples 57 px from the track's left,
        // near its 60 px end.
        auto at = [&](double x) { return image.pixelColor(track.left() + static_cast<int>(x * c.scale), y); };
        EXPECT_EQ(at(38).rgb(), Color::windowsToggleActive().rgb()) << "track end";
        EXPECT_EQ(at(30).rgb(), QColor(Qt::black).rgb()) << "knob";
        EXPECT_EQ(at(20).rgb(), Color::windowsToggleActive().rgb()) << "track beside the knob";
    }
}

TEST_F(ScaledSettingsTest, MenuWindowTextGrowsWithTheDesktopsText) {
    QMenu menu;
    menu.addAction(QStringLiteral("Connect"));
    menu.addAction(QStringLiteral("Check for updates..."));
    // The scale is set before each window is made, and both windows share one menu, so only the
    // scale differs between them.
    Font::VLXFontConfiguration::textScale = 1.0;
    TrayMenuWindow normal(&menu);
    normal.adjustSize();
    Font::VLXFontConfiguration::textScale = 1.5;
    TrayMenuWindow larger(&menu);
    larger.adjustSize();
    const QFont base = normal.buttons().front()->font();
    const QFont scaled = larger.buttons().front()->font();
    ASSERT_GT(base.pointSizeF(), 0);
    // The point size must scale exactly, not round to whole points.
    EXPECT_DOUBLE_EQ(scaled.pointSizeF(), base.pointSizeF() * 1.5);
    // Height is checked on the first button and width on the last, so growth in both directions is
    // covered.
    EXPECT_GT(larger.buttons().front()->sizeHint().height(), normal.buttons().front()->sizeHint().height());
    EXPECT_GT(larger.buttons().back()->sizeHint().width(), normal.buttons().back()->sizeHint().width());
    // The window's label takes the same scaled size as its buttons.
    EXPECT_DOUBLE_EQ(larger.findChild<QLabel*>()->font().pointSizeF(), scaled.pointSizeF());
}

}  // namespace
}  // namespace vlx::test
