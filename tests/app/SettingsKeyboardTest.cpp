/*
 * Drives the settings window from the keyboard and through Qt's accessibility interfaces, starting
 * each case from a freshly opened window whose focus is on the link field. The fixture's press
 * sends keys to whatever widget holds the focus, tabTo presses Tab until a control is reached, and
 * name reads the accessible name or else the class name. The tests cover the Tab order both ways,
 * and Space, Return and Esc on switches, buttons, fields and help badges. They also cover
 * accessible roles, names, descriptions and alerts, and the contrast of focus rings and outlines.
 * Further checks cover the placement and colours of tooltips and menus, and what lands in stored
 * defaults and the fake managers.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QTest>
#include <QToolTip>

#include "SettingsTestSupport.h"
#include "app/views/Color.h"
#include "app/views/LocalizedText.h"
#include "app/views/LogSharingMenu.h"
#include "app/views/SettingsView.h"
#include "app/views/WindowsStyleButton.h"

namespace vlx::test {
namespace {

// The settings window driven from the keyboard, as a user without a pointer (or a screen
// reader's user) drives it.
class SettingsKeyboardTest : public SettingsTest {
protected:
    // A window that has the keyboard, with the focus where a new window puts it.
    SettingsWindow* openKeyWindow() {
        // Both waits are EXPECTs, so the window is returned even if focus never arrives, and the
        // caller's own checks then report where focus is.
        SettingsWindow* window = openWindow();
        EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
        EXPECT_TRUE(spinUntil([window] { return QApplication::focusWidget() == window->view()->linkField(); }));
        return window;
    }

    // A key pressed and released where the keyboard focus is, as the toolkit delivers it.
    static void press(SettingsWindow* window, Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // With no focus widget the key goes to the window itself, so Esc can still close it.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, key, modifiers);
    }

    // Tabs until the focus is on widget; false when a whole round never reached it.
    static bool tabTo(SettingsWindow* window, QWidget* widget) {
        // The loop is bounded at 30 presses. The longest order listed in these tests has 17 stops,
        // so 30 is more than a whole round; false means the widget is not in the Tab chain.
        for (int i = 0; i < 30 && QApplication::focusWidget() != widget; ++i) press(window, Qt::Key_Tab);
        return QApplication::focusWidget() == widget;
    }

    static QString name(QWidget* widget) {
        // "(none)" stands for no focus widget, so a name comparison shows the gap instead of
        // dereferencing null.
        if (!widget) return QStringLiteral("(none)");
        return widget->accessibleName().isEmpty() ? QString::fromLatin1(widget->metaObject()->className())
                                                  : widget->accessibleName();
    }
    static std::vector<std::string> names(const std::vector<QWidget*>& widgets) {
        std::vector<std::string> result;
        for (QWidget* widget : widgets) result.push_back(name(widget).toStdString());
        return result;
    }
};

TEST_F(SettingsKeyboardTest, TabVisitsEveryShownControlInReadingOrderAndShiftTabReturns) {
    struct Case {
        bool connected;
        const char* link;
        std::vector<std::string> order;
    };
    // Disconnected with no link, the order has 15 stops. Connected with a link, "Clear link"
    // follows the field and "Diagnostics" follows Apply, giving 17. Each switch is followed by its
    // "More about" help badge.
    const std::vector<Case> cases = {
        {false,
         "",
         {"Configuration link", "Local port", "Apply", "Start at login", "More about Start at login",
          "Connect at start-up", "More about Connect at start-up", "PAC script", "More about PAC script",
          "System proxy", "More about System proxy", "Log", "Logs folder", "Open log", "Share log"}},
        {true,
         "https://vantrel-config.com/getonlineconfigsq/u/1",
         {"Configuration link", "Clear link", "Local port", "Apply", "Diagnostics", "Start at login",
          "More about Start at login", "Connect at start-up", "More about Connect at start-up", "PAC script",
          "More about PAC script", "System proxy", "More about System proxy", "Log", "Logs folder", "Open log",
          "Share log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.connected ? "connected, with a link" : "disconnected, no link");
        if (c.connected) connect();
        viewModel()->settings.get()->setCredentialsLink(c.link);
        SettingsWindow* window = openKeyWindow();
        ASSERT_EQ(QApplication::focusWidget(), window->view()->linkField()) << "a new window starts at the link";

        // Starts at the link field and presses Tab one time fewer than the order's length, so the
        // list holds exactly the expected stops; one more press must wrap to the first.
        std::vector<QWidget*> forward{QApplication::focusWidget()};
        for (size_t i = 1; i < c.order.size(); ++i) {
            press(window, Qt::Key_Tab);
            forward.push_back(QApplication::focusWidget());
        }
        EXPECT_EQ(names(forward), c.order);
        press(window, Qt::Key_Tab);
        EXPECT_EQ(name(QApplication::focusWidget()).toStdString(), c.order.front()) << "Tab goes round";

        std::vector<QWidget*> backward;
        // Starting from the wrapped first stop, each Backtab steps back one. The first press lands
        // on the last stop, and the n-th returns to the first, which matches the reversed order.
        for (size_t i = 0; i < c.order.size(); ++i) {
            press(window, Qt::Key_Backtab, Qt::ShiftModifier);
            backward.push_back(QApplication::focusWidget());
        }
        std::vector<std::string> reversed(c.order.rbegin(), c.order.rend());
        EXPECT_EQ(names(backward), reversed);
        window->close();
    }
}

TEST_F(SettingsKeyboardTest, SpaceOnAFocusedSwitchFlipsItAndAppliesAsAClickDoes) {
    connect();
    SettingsView* view = openKeyWindow()->view();
    SettingsWindow* window = static_cast<SettingsWindow*>(view->window());

    // Space on the focused switch flips it and applies at once, just as a click does: the stored
    // value becomes true and the UI manager gets a single startup call.
    ASSERT_TRUE(tabTo(window, view->autostartRow()));
    press(window, Qt::Key_Space);
    EXPECT_TRUE(view->autostartRow()->shownOn());
    EXPECT_EQ(storedDefaults().value("VLX_Autostart", false), true);
    EXPECT_EQ(uiManager()->startupCalls(), std::vector<bool>{true});

    ASSERT_TRUE(tabTo(window, view->picker()->systemProxyRow()));
    press(window, Qt::Key_Space);
    // Settling lets the change through. While connected, the forwarding change reaches the UI
    // manager once, as GLOBAL.
    settle();
    EXPECT_EQ(storedDefaults().value("VLX_SystemTrafficForwarding", std::string()), "global");
    ASSERT_EQ(uiManager()->forwardingCalls().size(), 1u) << "applied at once while connected";
    EXPECT_EQ(uiManager()->forwardingCalls()[0].mode, SystemTrafficForwarding::GLOBAL);

    // From the system-proxy row, one Backtab lands on the PAC row's badge, because each badge
    // follows its switch; a second Backtab reaches the PAC row itself.
    press(window, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), view->picker()->pacRow()->badge())
        << "each switch's help follows it; focus on " << name(QApplication::focusWidget()).toStdString();
    press(window, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), view->picker()->pacRow());
    // Space on PAC moves the mode from global to pac, turning the system-proxy row off.
    press(window, Qt::Key_Space);
    settle();
    EXPECT_TRUE(view->picker()->pacRow()->shownOn());
    EXPECT_FALSE(view->picker()->systemProxyRow()->shownOn()) << "the rows still exclude each other";
    EXPECT_EQ(storedDefaults().value("VLX_SystemTrafficForwarding", std::string()), "pac");

    // The next Space turns PAC off, giving the third forwarding call in all: GLOBAL, PAC,
    // DISABLED.
    press(window, Qt::Key_Space);
    settle();
    EXPECT_FALSE(view->picker()->pacRow()->shownOn()) << "a second Space flips it back";
    EXPECT_EQ(uiManager()->forwardingCalls().back().mode, SystemTrafficForwarding::DISABLED);
    EXPECT_EQ(uiManager()->forwardingCalls().size(), 3u) << "one write per Space";
    EXPECT_TRUE(window->isVisible());
}

TEST_F(SettingsKeyboardTest, ReturnInAFieldAppliesAndTheFieldsShowWhatWasStored) {
    struct Case {
        const char* field;
        QString link;
        QString port;
        std::string storedLink;
        long long storedPort;
    };
    // The link is stored without its surrounding whitespace, including a tab, newline, carriage
    // return and non-breaking space. For example " \t...u/4\n" is stored as "...u/4". The port
    // text is stored as an integer.
    const std::vector<Case> cases = {
        {"port", "https://vantrel-config.com/getonlineconfigsq/u/3", "8083",
         "https://vantrel-config.com/getonlineconfigsq/u/3", 8083},
        {"link", " \thttps://vantrel-config.com/getonlineconfigsq/u/4\n", "8084",
         "https://vantrel-config.com/getonlineconfigsq/u/4", 8084},
        {"link", QString::fromUtf8("\u00a0https://vantrel-config.com/getonlineconfigsq/u/5 \r\n"), "40440",
         "https://vantrel-config.com/getonlineconfigsq/u/5", 40440},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.port.toStdString());
        SettingsWindow* window = openKeyWindow();
        SettingsView* view = window->view();
        view->linkField()->setText(c.link);
        view->portField()->setText(c.port);
        // Return is pressed in one field, yet both fields are applied.
        QLineEdit* field = std::string(c.field) == "port" ? view->portField() : view->linkField();
        ASSERT_TRUE(tabTo(window, field));
        press(window, Qt::Key_Return);
        // After applying, the view's own getters return the stored values rather than the raw
        // typing.
        EXPECT_FALSE(window->isVisible()) << "Return applies, and applying closes the window";
        EXPECT_EQ(storedDefaults().value("VLX_CredentialsLink", std::string("none")), c.storedLink);
        EXPECT_EQ(storedDefaults().value("VLX_Port", -1LL), c.storedPort);
        EXPECT_EQ(view->credentialsUrl(), c.storedLink);
        EXPECT_EQ(view->port(), std::to_string(c.storedPort));
    }
}

TEST_F(SettingsKeyboardTest, SpaceAndReturnPressTheFocusedButton) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        SettingsWindow* window = openKeyWindow();
        SettingsView* view = window->view();
        // The file manager's list of opened files persists across loop passes, so each pass counts
        // against its own starting size and expects one more entry, the log file.
        const size_t before = factory_->fileManager()->opened().size();
        ASSERT_TRUE(tabTo(window, view->openLogButton()));
        press(window, key);
        ASSERT_EQ(factory_->fileManager()->opened().size(), before + 1);
        EXPECT_EQ(factory_->fileManager()->opened().back(), logFile());

        view->linkField()->setText("https://vantrel-config.com/getonlineconfigsq/u/6");
        // Clear empties the link field and puts the focus back on that field.
        ASSERT_TRUE(tabTo(window, view->clearButton()));
        press(window, key);
        EXPECT_EQ(view->credentialsUrl(), "");
        EXPECT_EQ(QApplication::focusWidget(), view->linkField()) << "the focus stays near the emptied field";

        // The port field was never edited in this test; Apply is expected to store 40440 for it.
        ASSERT_TRUE(tabTo(window, view->applyButton()));
        press(window, key);
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(storedDefaults().value("VLX_Port", -1LL), 40440) << "Apply stored";
    }
}

TEST_F(SettingsKeyboardTest, EscClosesTheWindowAndDropsTheTyping) {
    // Esc must close the window both after tabbing to the link field and straight after opening.
    for (bool inField : {false, true}) {
        SCOPED_TRACE(inField ? "from the link field" : "with nothing focused");
        SettingsWindow* window = openKeyWindow();
        window->view()->linkField()->setText("typed, not applied");
        if (inField) {
            ASSERT_TRUE(tabTo(window, window->view()->linkField()));
        }
        press(window, Qt::Key_Escape);
        EXPECT_FALSE(window->isVisible());
        // Reading back the fallback "none" shows the typed link was never written.
        EXPECT_EQ(storedDefaults().value("VLX_CredentialsLink", std::string("none")), "none");
    }
}

TEST_F(SettingsKeyboardTest, EscClosesAnOpenHelpTextBeforeTheWindow) {
    SettingsWindow* window = openKeyWindow();
    // Space on the badge opens its tooltip. The first Esc closes only the tooltip and the second
    // closes the window.
    ASSERT_TRUE(tabTo(window, window->view()->autostartRow()->badge()));
    press(window, Qt::Key_Space);
    ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
    press(window, Qt::Key_Escape);
    EXPECT_TRUE(window->isVisible()) << "the first Esc is for the help text";
    EXPECT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));
    press(window, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
}

// The events that announce it only reach a desktop's accessibility bridge, which the
// offscreen platform has none of; what a screen reader then reads is checked here.
TEST_F(SettingsKeyboardTest, ARefusedFieldIsAnAlertToAssistiveToolsEachTimeApplyRefusesIt) {
    struct Case {
        const char* what;
        QString link;
        QString port;
        bool returnInField;  // else the Apply button is pressed
        const char* reasonKey;
    };
    // An invalid link applied with Return in its field is refused as WrongUrl. With an empty link,
    // port 70000, beyond the 65535 limit of TCP ports, is refused as PortInvalid via the Apply
    // button. Which field is refused is chosen by whether the link is empty.
    const std::vector<Case> cases = {
        {"a link, Return in its field", "not a link", "40440", true, "WrongUrl"},
        {"a port, the Apply button", "", "70000", false, "PortInvalid"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SettingsWindow* window = openKeyWindow();
        SettingsView* view = window->view();
        QLineEdit* refused = c.link.isEmpty() ? view->portField() : view->linkField();
        view->linkField()->setText(c.link);
        view->portField()->setText(c.port);
        const QString reason = localizedText(c.reasonKey);
        // Two attempts, so the alert must be raised again on a repeated refusal and not only the
        // first time.
        for (int attempt = 1; attempt <= 2; ++attempt) {
            SCOPED_TRACE(attempt);
            if (c.returnInField) {
                ASSERT_TRUE(tabTo(window, refused));
                press(window, Qt::Key_Return);
            } else {
                ASSERT_TRUE(tabTo(window, view->applyButton()));
                press(window, Qt::Key_Space);
            }
            ASSERT_TRUE(window->isVisible()) << "refused";
            // The error label must be an alert named with the reason and not invisible, the
            // refused field must get the focus back, and the reason must become that field's
            // description.
            QAccessibleInterface* alert = QAccessible::queryAccessibleInterface(view->inputError());
            ASSERT_NE(alert, nullptr);
            EXPECT_EQ(alert->role(), QAccessible::AlertMessage) << "spoken when it appears";
            EXPECT_EQ(alert->text(QAccessible::Name), reason);
            EXPECT_FALSE(alert->state().invisible);
            EXPECT_EQ(QApplication::focusWidget(), refused) << "the keyboard is back on the field";
            EXPECT_EQ(refused->accessibleDescription(), reason) << "read with the field";
        }
        window->close();
    }
}

TEST_F(SettingsKeyboardTest, EveryControlIsNamedAndDescribedForAssistiveTools) {
    connect();
    viewModel()->settings.get()->setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/u/7");
    SettingsWindow* window = openKeyWindow();
    SettingsView* view = window->view();

    // Whatever can take the keyboard focus is in the Tab order, named and described.
    std::vector<QWidget*> interactive;
    // Every descendant that accepts Tab focus must appear in focusOrder, with equal counts. Each
    // needs a non-empty accessible name and description, and its accessible interface must report
    // the same name.
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (widget->focusPolicy() & Qt::TabFocus) interactive.push_back(widget);
    const std::vector<QWidget*> order = view->focusOrder();
    EXPECT_EQ(interactive.size(), order.size());
    for (QWidget* widget : interactive) {
        SCOPED_TRACE(name(widget).toStdString());
        EXPECT_NE(std::find(order.begin(), order.end(), widget), order.end());
        EXPECT_FALSE(widget->accessibleName().isEmpty());
        EXPECT_FALSE(widget->accessibleDescription().isEmpty());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(widget);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), widget->accessibleName());
    }
    EXPECT_EQ(view->autostartRow()->accessibleDescription(), "Start vantrel when you log in to your desktop.")
        << "a switch is described by its help text";

    // A switch is a check box that says whether it is on and flips when told to.
    QAccessibleInterface* row = QAccessible::queryAccessibleInterface(view->picker()->pacRow());
    // The PAC row is exposed as a checkable check box. Its toggle action checks it and stores
    // "pac", as a click would.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->role(), QAccessible::CheckBox);
    EXPECT_TRUE(row->state().checkable);
    EXPECT_FALSE(row->state().checked);
    ASSERT_NE(row->actionInterface(), nullptr);
    row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(row->state().checked);
    EXPECT_EQ(storedDefaults().value("VLX_SystemTrafficForwarding", std::string()), "pac");
}

TEST_F(SettingsKeyboardTest, FocusRingStandsOutAgainstThePanelAndBothStatesOfEveryControl) {
    SettingsWindow* window = openKeyWindow();
    SettingsView* view = window->view();
    // The autostart switch is set on and refreshed, so the cases include one switch on and one
    // off.
    viewModel()->settings.get()->setAutostart(true);
    view->autostartRow()->refresh();
    struct Case {
        const char* what;
        QWidget* control;
        QRect around;  // what the ring surrounds, in the view's coordinates
    };
    auto inView = [view](QWidget* widget, QRect rect) {
        return QRect(widget->mapTo(view, rect.topLeft()), rect.size());
    };
    WindowsToggle* off = view->autoConnectRow();
    WindowsToggle* on = view->autostartRow();
    QWidget* badge = view->autoConnectRow()->badge();
    const std::vector<Case> cases = {
        {"switch that is off", off, inView(off, off->switchRect())},
        {"switch that is on", on, inView(on, on->switchRect())},
        {"button", view->applyButton(), inView(view->applyButton(), view->applyButton()->rect())},
        {"field", view->portField(),
         inView(view->portField()->parentWidget(), view->portField()->parentWidget()->rect())},
        {"help badge", badge, inView(badge, badge->rect())},
    };
    // Waits for the knob to settle so the grabs do not catch it mid-slide.
    ASSERT_TRUE(spinUntil([on] { return !on->isAnimating(); }));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The probes sit on the control's vertical centre. Two pixels left of its edge is where
        // the ring's outer line falls, one pixel left its inner line, and three pixels inside is
        // the control's own colour in the unfocused grab.
        const int y = c.around.center().y();
        const QImage unfocused = view->grab().toImage();
        ASSERT_TRUE(tabTo(window, c.control));
        const QImage focused = view->grab().toImage();
        // Where the ring's light line and its dark line fall left of the control, what was
        // there before (the panel) and the control's own colour just inside its edge.
        const QColor outer = focused.pixelColor(c.around.left() - 2, y);
        const QColor inner = focused.pixelColor(c.around.left() - 1, y);
        // The panel colour is read from the unfocused grab at the same spot the outer line takes
        // when focused.
        const QColor panel = unfocused.pixelColor(c.around.left() - 2, y);
        const QColor control = unfocused.pixelColor(c.around.left() + 3, y);
        EXPECT_GE(contrast(outer, panel), 3.0) << "ring " << outer.name().toStdString() << " on the panel "
                                               << panel.name().toStdString();
        EXPECT_GE(std::max(contrast(outer, control), contrast(inner, control)), 3.0)
            << "ring " << outer.name().toStdString() << "/" << inner.name().toStdString() << " on the control "
            << control.name().toStdString();
        // Clearing the focus lets the next case's unfocused grab show no ring.
        c.control->clearFocus();
    }
    // The fields' boxes stand out from the panel by their edge.
    const QImage image = view->grab().toImage();
    // The field box's top edge is compared with the panel 4 px above it and must reach a contrast
    // of at least 3.0.
    const QRect box = inView(view->portField()->parentWidget(), view->portField()->parentWidget()->rect());
    EXPECT_GE(contrast(image.pixelColor(box.center().x(), box.top()), image.pixelColor(box.center().x(), box.top() - 4)),
              3.0);
}

TEST_F(SettingsKeyboardTest, ButtonOutlinesStandOutAgainstThePanel) {
    connect();  // with the diagnostics button
    SettingsWindow* window = openWindow();
    SettingsView* view = window->view();
    const QImage image = view->grab().toImage();
    for (WindowsStyleButton* button : {view->applyButton(), view->diagnosticsButton(), view->logFolderButton(),
                                       view->openLogButton(), view->shareLogButton()}) {
        SCOPED_TRACE(button->text().toStdString());
        // isVisibleTo makes a hidden button fail here instead of probing pixels it never drew.
        ASSERT_TRUE(button->isVisibleTo(view));
        // The outline where the button's side and its top meet the panel.
        const QRect box = button->rect();
        // Two probes per button: the middle of its left side and the middle of its top, each
        // compared with the panel 3 px outside.
        const QPoint side = button->mapTo(view, QPoint(0, box.height() / 2));
        const QPoint top = button->mapTo(view, QPoint(box.width() / 2, 0));
        for (const auto& [edge, outside] : {std::pair{side, side - QPoint(3, 0)}, std::pair{top, top - QPoint(0, 3)}}) {
            const QColor line = image.pixelColor(edge);
            const QColor panel = image.pixelColor(outside);
            EXPECT_GE(contrast(line, panel), 3.0)
                << "outline " << line.name().toStdString() << " on the panel " << panel.name().toStdString();
        }
    }
}

TEST_F(SettingsKeyboardTest, HelpBadgeShowsItsTextOnSpaceOrReturnAndNamesItselfForScreenReaders) {
    for (Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key == Qt::Key_Space ? "Space" : "Return");
        SettingsWindow* window = openKeyWindow();
        QLabel* badge = window->view()->picker()->pacRow()->badge();
        ASSERT_TRUE(tabTo(window, badge));
        press(window, key);
        ASSERT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
        // simplified joins the wrapped lines, so the text matches the unwrapped string. Each
        // wrapped line must fit toolTipWidth, which itself must be narrower than the window.
        EXPECT_EQ(QToolTip::text().simplified(), localizedText("PACScriptTooltip"));
        for (const QString& line : QToolTip::text().split(QLatin1Char('\n')))
            EXPECT_LE(QFontMetrics(QToolTip::font()).horizontalAdvance(line), WindowsToggle::toolTipWidth())
                << "wrapped: " << line.toStdString();
        EXPECT_LT(WindowsToggle::toolTipWidth(), window->width());
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(badge);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->role(), QAccessible::Button) << "it does something when pressed";
        EXPECT_EQ(accessible->text(QAccessible::Name), "More about PAC script") << "no stray i";
        EXPECT_EQ(accessible->text(QAccessible::Description), localizedText("PACScriptTooltip"));
        // Tab moves the focus away and hides the tooltip, so the accessible press below must open
        // it again by itself.
        press(window, Qt::Key_Tab);
        EXPECT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));
        // Pressed by an assistive tool, it shows its text as Space does.
        ASSERT_NE(accessible->actionInterface(), nullptr);
        EXPECT_TRUE(accessible->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        EXPECT_TRUE(spinUntil([] { return QToolTip::isVisible(); }));
        EXPECT_EQ(QToolTip::text().simplified(), localizedText("PACScriptTooltip"));
        QToolTip::hideText();
        EXPECT_TRUE(spinUntil([] { return !QToolTip::isVisible(); }));
        window->close();
    }
}

TEST_F(SettingsKeyboardTest, WindowIsAWindowForScreenReadersNamedForTheApplication) {
    SettingsWindow* window = openKeyWindow();
    // The visible title and the accessible window name must both be the same string.
    EXPECT_EQ(window->windowTitle(), "vantrel Settings");
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(window);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->role(), QAccessible::Window);
    EXPECT_EQ(accessible->text(QAccessible::Name), "vantrel Settings");
}

TEST_F(SettingsKeyboardTest, ShareLogMenuOpensAtItsButton) {
    SettingsWindow* window = openKeyWindow();
    WindowsStyleButton* button = window->view()->shareLogButton();
    ASSERT_TRUE(tabTo(window, button));
    press(window, Qt::Key_Space);
    auto* menu = window->findChild<LogSharingMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(spinUntil([menu] { return menu->isVisible(); }));
    // The button's bottom-left in global coordinates. The menu's top-left may differ by a
    // Manhattan distance of at most 4; for example, 2 right and 2 down passes.
    const QPoint below = button->mapToGlobal(QPoint(0, button->rect().height()));
    EXPECT_LE((menu->geometry().topLeft() - below).manhattanLength(), 4)
        << "menu at " << menu->geometry().x() << "," << menu->geometry().y() << ", button bottom-left at " << below.x()
        << "," << below.y();
    menu->close();
}

TEST_F(SettingsKeyboardTest, HelpTooltipsTakeTheWindowsDarkColours) {
    SettingsWindow* window = openKeyWindow();
    QLabel* badge = window->view()->autostartRow()->badge();
    QWidget* target = badge;
    QToolTip::showText(badge->mapToGlobal(badge->rect().center()), badge->toolTip(), target);
    QWidget* tip = nullptr;
    // QToolTip gives no handle to its window, so the visible top-level widget of the QTipLabel
    // class is searched for.
    ASSERT_TRUE(spinUntil([&tip] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->inherits("QTipLabel") && widget->isVisible()) tip = widget;
        return tip != nullptr;
    }));
    const QImage image = tip->grab().toImage();
    // Just inside the border, where no letter reaches.
    EXPECT_EQ(image.pixelColor(2, image.height() - 3).rgb(), Color::windowsHeaderBg().rgb());
    QToolTip::hideText();
}

}  // namespace
}  // namespace vlx::test
