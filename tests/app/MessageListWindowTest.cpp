/*
 * Tests the message list window. The checks cover: focus staying with the window the user types
 * in; closing only by deliberate actions; each message's local time; what a screen reader is
 * given; growing and scrolling; long links wrapping; text scaling; and placement clear of the
 * settings and menu windows. The fixture builds on the settings test fixture and keeps every list
 * it makes in lists_, so each one lives until the test ends. now_ is passed as the raise time of
 * every message, so the displayed times are fixed. Because tests change the global textScale,
 * TearDown sets it back to 1.0. AppearingAlerts records alert widgets as they are shown, in place
 * of a screen reader.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QTest>
#include <QWindow>

#include "SettingsTestSupport.h"
#include "app/views/AlertLabel.h"
#include "app/views/CompanionWindow.h"
#include "app/views/Font.h"
#include "app/views/MessageListWindow.h"
#include "app/views/SettingsView.h"
#include "app/views/TrayMenuWindow.h"

namespace vlx::test {
namespace {

// The alerts a screen reader speaks as they appear: what each said when it appeared.
class AppearingAlerts : public QObject {
public:
    // The name and description read from the accessible interface at the moment the widget is
    // shown.
    struct Alert {
        QString name;
        QString description;
    };
    // Filters events for every object in the application from construction on, so a new instance
    // sees only what is shown after it exists.
    AppearingAlerts() { qApp->installEventFilter(this); }
    std::vector<Alert> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Only Show events count, so an alert is recorded when it appears and not on later
        // repaints or layouts.
        if (event->type() == QEvent::Show) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(watched);
            if (accessible && accessible->role() == QAccessible::AlertMessage)
                seen.push_back({accessible->text(QAccessible::Name), accessible->text(QAccessible::Description)});
        }
        // Returns the base result so the event is not consumed, and the watched widgets behave as
        // they would without the filter.
        return QObject::eventFilter(watched, event);
    }
};

// The message window beside a settings window that has the keyboard; messages are raised
// at a time the test sets.
class MessageListWindowTest : public SettingsTest {
protected:
    void TearDown() override {
        // Clears windows_ first, then resets the global text scale that some tests change, so
        // later tests start at 1.0.
        windows_.clear();
        Font::VLXFontConfiguration::textScale = 1.0;
        SettingsTest::TearDown();
    }

    MessageListWindow* makeList() {
        // lists_ owns each list until the fixture is destroyed, so the raw pointer returned stays
        // valid for the whole test.
        lists_.push_back(std::make_unique<MessageListWindow>());
        return lists_.back().get();
    }

    // A settings window that has the keyboard, in its link field.
    SettingsWindow* openKeyWindow() {
        SettingsWindow* window = openWindow();
        // Waits until the settings window really is active before focusing its link field, the
        // field that typing then goes to.
        EXPECT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
        window->view()->linkField()->setFocus(Qt::OtherFocusReason);
        return window;
    }

    // The label of the message with that text.
    static AlertLabel* messageLabel(MessageListWindow* list, const QString& text) {
        // Only visible labels count; nullptr when no visible label shows that text.
        for (AlertLabel* label : list->findChildren<AlertLabel*>())
            if (label->text() == text && label->isVisible()) return label;
        return nullptr;
    }

    static bool inSight(MessageListWindow* list, QWidget* widget) {
        QWidget* viewport = list->scroller()->viewport();
        // True only when the widget's whole rectangle, mapped into the viewport, lies inside it,
        // so a label that is partly scrolled off fails.
        return viewport->rect().contains(QRect(widget->mapTo(viewport, QPoint(0, 0)), widget->size()));
    }

    // The fixed raise time 09:05:07; tests advance it with addSecs.
    QDateTime now_{QDate(2026, 3, 14), QTime(9, 5, 7)};
    std::vector<std::unique_ptr<MessageListWindow>> lists_;
};

TEST_F(MessageListWindowTest, ANewMessageLeavesTheKeyboardWithTheWindowTheUserTypesIn) {
    SettingsWindow* settings = openKeyWindow();
    QLineEdit* field = settings->view()->linkField();
    MessageListWindow* list = makeList();
    list->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), now_);
    // Opening, it asks the window manager not to give it the keyboard. (The test platform
    // gives every window it shows the keyboard all the same.)
    ASSERT_TRUE(list->isVisible());
    ASSERT_NE(list->windowHandle(), nullptr);
    // _q_showWithoutActivating on the window handle is the request not to take focus when shown.
    EXPECT_TRUE(list->windowHandle()->property("_q_showWithoutActivating").toBool());
    settings->activateWindow();
    ASSERT_TRUE(spinUntil([settings] { return QApplication::activeWindow() == settings; }));
    QTest::qWait(50);  // what the settings window does on becoming active is done
    field->setFocus(Qt::OtherFocusReason);

    // Messages that come while the user types in the settings window.
    for (const QString& message : {QStringLiteral("Disconnected."), QStringLiteral("Connected.")}) {
        SCOPED_TRACE(message.toStdString());
        list->add(QStringLiteral("vantrel"), message, now_);
        QTest::qWait(50);
        // After each new message, both the active window and the focused widget must be unchanged.
        EXPECT_EQ(QApplication::activeWindow(), settings);
        EXPECT_EQ(QApplication::focusWidget(), field);
        // Typing goes on where it was.
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("ab"));
    }
    // Two messages, with "ab" typed after each, give "abab": no keystroke went to the list.
    EXPECT_EQ(field->text(), QStringLiteral("abab"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // Return went to the settings window's field, so the list stays open.
    EXPECT_TRUE(list->isVisible()) << "Return was the settings window's";
    // Listed oldest first, with none removed.
    EXPECT_EQ(list->messages(), (QStringList{"Connected.", "Disconnected.", "Connected."})) << "nothing read away";
}

TEST_F(MessageListWindowTest, ReturnNeverClosesTheListOnlyADeliberateCloseDoes) {
    MessageListWindow* list = makeList();
    list->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), now_);
    list->add(QStringLiteral("VPN detected"), QStringLiteral("Turn it off."), now_);
    const QStringList both{"Connected.", "VPN detected\nTurn it off."};
    // The user goes to the window: the keyboard is on its one button.
    list->activateWindow();
    ASSERT_TRUE(spinUntil([list] { return QApplication::activeWindow() == list; }));
    // Focus is put on the close button as Tab would put it.
    list->closeButton()->setFocus(Qt::TabFocusReason);
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        // Each key goes both to the focused button and to the window itself; neither may close the
        // list or clear its messages.
        QTest::keyClick(QApplication::focusWidget(), key);
        QTest::keyClick(list, key);
        EXPECT_TRUE(list->isVisible());
        EXPECT_EQ(list->messages(), both);
    }
    struct Case {
        const char* how;
        std::function<void()> close;
    };
    const std::vector<Case> cases = {
        {"its button, clicked", [list] { QTest::mouseClick(list->closeButton(), Qt::LeftButton); }},
        {"its button, Space", [list] { QTest::keyClick(list->closeButton(), Qt::Key_Space); }},
        {"Esc", [list] { QTest::keyClick(list, Qt::Key_Escape); }},
        {"the title bar's button", [list] { list->close(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // A message is added first because the previous case's close emptied the list. The window
        // is made active so that key presses reach it.
        list->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), now_);
        list->activateWindow();
        ASSERT_TRUE(spinUntil([list] { return QApplication::activeWindow() == list; }));
        c.close();
        EXPECT_FALSE(list->isVisible());
        // Every one of these ways of closing empties the list.
        EXPECT_TRUE(list->messages().isEmpty()) << "all seen";
    }
}

TEST_F(MessageListWindowTest, EachMessageShowsTheLocalTimeItWasRaised) {
    MessageListWindow* list = makeList();
    // The same message twice, a second apart, and a third with a title.
    list->add(QStringLiteral("vantrel"), QStringLiteral("Disconnected."), now_);
    // The same text one second later must still be listed as its own entry, with its own time.
    now_ = now_.addSecs(1);
    list->add(QStringLiteral("vantrel"), QStringLiteral("Disconnected."), now_);
    now_ = now_.addSecs(3600);
    list->add(QStringLiteral("VPN detected"), QStringLiteral("Turn it off."), now_);
    QStringList times;
    for (QLabel* label : list->findChildren<QLabel*>()) {
        // Picks out time labels by shape, as in hh:mm:ss: eight characters with a colon at index
        // 2.
        if (label->text().size() == 8 && label->text()[2] == ':') times.append(label->text());
    }
    // Worked: 09:05:07, plus 1 s gives 09:05:08, plus 3600 s gives 10:05:08.
    EXPECT_EQ(times, (QStringList{"09:05:07", "09:05:08", "10:05:08"}));
    EXPECT_EQ(list->messages().size(), 3);
}

TEST_F(MessageListWindowTest, AScreenReaderHearsTheWindowsNameAndEachMessageAsItComes) {
    // Qt sends no accessibility events without a running screen reader, and the test
    // platform has none: what a screen reader speaks is what appears as an alert.
    MessageListWindow* list = makeList();
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window) << "not an unnamed filler";
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("vantrel messages"));

    struct Case {
        QString title;
        QString message;
        QString description;  // when it came, and what it is about
    };
    const std::vector<Case> cases = {
        {"vantrel", "Connected.", "09:05:07"},  // the window opens with it
        {"VPN detected", "Turn it off.", "09:05:09, VPN detected"},
        {"vantrel", "Connected.", "09:05:11"},  // the same words again are heard again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.toStdString());
        // A new watcher for each case, so only alerts shown after this add are counted.
        AppearingAlerts alerts;
        list->add(c.title, c.message, now_);
        QTest::qWait(20);
        // Exactly one alert: the earlier messages are not announced again when the list changes.
        ASSERT_EQ(alerts.seen.size(), 1u) << "the new message, once; none of the earlier ones again";
        EXPECT_EQ(alerts.seen[0].name, c.message);
        // The description is the time, followed by the title only when the title is not the
        // application's name, as in 09:05:09, VPN detected.
        EXPECT_EQ(alerts.seen[0].description, c.description);
        // Times step by 2 s per case: 09:05:07, 09:05:09, 09:05:11.
        now_ = now_.addSecs(2);
    }
}

TEST_F(MessageListWindowTest, TheWindowGrowsToShowTheNewestMessageThenScrollsToIt) {
    MessageListWindow* list = makeList();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Each message repeats the sentence three times so that it wraps over several lines.
    const QString words = QStringLiteral("The configuration could not be updated: the server answered 503. ").repeated(3);
    int height = 0;
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        const QString message = QString::number(i) + QStringLiteral(". ") + words;
        list->add(QStringLiteral("vantrel"), message, now_);
        QTest::qWait(20);
        AlertLabel* newest = messageLabel(list, message);
        ASSERT_NE(newest, nullptr);
        // After each add, the newest message lies wholly inside the viewport, whether the window
        // grew or scrolled.
        EXPECT_TRUE(inSight(list, newest)) << "the newest message is whole in sight";
        EXPECT_TRUE(area.contains(list->frameGeometry())) << "on the screen";
        // The scroll area may take at most half of the available screen height.
        EXPECT_LE(list->scroller()->height(), area.height() / 2);
        // Until the scroll area reaches that cap, each message must make the window taller than
        // before; once capped, scrolling takes over from growth.
        if (list->scroller()->height() < area.height() / 2) {
            EXPECT_GT(list->height(), height) << "grown for it";
        }
        height = list->height();
    }
    // Twelve messages reach the cap exactly.
    EXPECT_EQ(list->scroller()->height(), area.height() / 2) << "twelve need more than half the screen";
}

TEST_F(MessageListWindowTest, ALinkWiderThanTheListRunsOnInLinesThatAllShow) {
    const QString message = QString::fromUtf8(statusWithLongLink);
    // Removes all whitespace so the label can be matched to the message even after line breaks
    // were inserted to wrap it.
    const auto printed = [](QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); };
    for (const double scale : {1.0, 1.25, 2.0}) {
        SCOPED_TRACE(scale);
        Font::VLXFontConfiguration::textScale = scale;
        MessageListWindow* list = makeList();
        list->add(QStringLiteral("vantrel"), message, now_);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
        AlertLabel* label = nullptr;
        for (AlertLabel* candidate : list->findChildren<AlertLabel*>())
            if (printed(candidate->text()) == printed(message)) label = candidate;
        ASSERT_NE(label, nullptr) << "every character of the message";
        const QFontMetrics metrics(label->font());
        // Each whitespace-separated piece of the label's text fits the label's content width, so
        // the long link has been split across lines.
        for (const QString& word : label->text().split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            EXPECT_LE(metrics.horizontalAdvance(word), label->contentsRect().width()) << word.toStdString();
        QWidget* viewport = list->scroller()->viewport();
        EXPECT_TRUE(viewport->rect().contains(QRect(label->mapTo(viewport, QPoint(0, 0)), label->size())))
            << "in sight, not cut at the list's edge";
        // The label is at least as tall as its height-for-width needs, so no wrapped line is cut
        // off.
        EXPECT_GE(label->height(), label->heightForWidth(label->width())) << "every line";
        const QRect area = list->screen()->availableGeometry();
        EXPECT_TRUE(area.contains(list->frameGeometry())) << "on the screen";
        // Each scale gets its own list; this one is closed before the next is made.
        list->close();
    }
}

TEST_F(MessageListWindowTest, TextFollowsTheDesktopsTextScaling) {
    MessageListWindow* normal = makeList();
    normal->add(QStringLiteral("VPN detected"), QStringLiteral("Turn it off."), now_);
    Font::VLXFontConfiguration::textScale = 1.5;
    MessageListWindow* larger = makeList();
    larger->add(QStringLiteral("VPN detected"), QStringLiteral("Turn it off."), now_);
    // Both labels are found by their text; the second list was made after the scale became 1.5.
    const QFont base = messageLabel(normal, QStringLiteral("Turn it off."))->font();
    const QFont scaled = messageLabel(larger, QStringLiteral("Turn it off."))->font();
    ASSERT_GT(base.pointSizeF(), 0);
    EXPECT_DOUBLE_EQ(scaled.pointSizeF(), base.pointSizeF() * 1.5);
    EXPECT_DOUBLE_EQ(larger->closeButton()->font().pointSizeF(), base.pointSizeF() * 1.5);
    // Within one pixel of rounding, the scroll area widens by the same 1.5, so each line holds as
    // many words.
    EXPECT_NEAR(larger->scroller()->width(), normal->scroller()->width() * 1.5, 1) << "lines as long in words";
}

TEST_F(MessageListWindowTest, ALaterMessagePlacesTheWindowAgainClearOfTheSettingsFields) {
    MessageListWindow* list = makeList();
    list->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), now_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    // The settings window opens where the list already is.
    SettingsWindow* settings = openKeyWindow();
    const QRect area = settings->screen()->availableGeometry();
    settings->move(area.topLeft());
    ASSERT_TRUE(spinUntil([settings, area] { return settings->frameGeometry().topLeft() == area.topLeft(); }));
    // The settings window sits at the area's top-left, and the list is moved 100 right and 20 down
    // from it, onto the settings window.
    list->move(settings->frameGeometry().topLeft() + QPoint(100, 20));

    // A later message places the window again; it must then overlap neither the link field nor the
    // port field, and stay on screen.
    list->add(QStringLiteral("vantrel"), QStringLiteral("Configuration updated."), now_);
    QTest::qWait(20);
    const QRect placed = list->frameGeometry();
    for (QWidget* field : {static_cast<QWidget*>(settings->view()->linkField()),
                           static_cast<QWidget*>(settings->view()->portField())}) {
        // Field rectangles are taken in global coordinates so they can be compared with the list's
        // frame.
        EXPECT_FALSE(placed.intersects(QRect(field->mapToGlobal(QPoint(0, 0)), field->size())));
    }
    EXPECT_TRUE(area.contains(placed));
}

TEST_F(MessageListWindowTest, AGrowingWindowStaysClearOfTheMenuWindow) {
    QMenu menu;
    for (const char* item : {"Connect", "Settings...", "Check for updates...", "Exit"})
        menu.addAction(QString::fromUtf8(item));
    TrayMenuWindow menuWindow(&menu);
    menuWindow.setStatusText(QStringLiteral("The local proxy could not start. Another program may be using the "
                                            "port: choose another one in Settings."));
    menuWindow.bringToFront();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menuWindow));
    const QRect area = menuWindow.screen()->availableGeometry();
    // Puts the menu window at the area's left edge, one third of the way down.
    menuWindow.move(area.left(), area.top() + area.height() / 3);
    ASSERT_TRUE(spinUntil([&] { return menuWindow.frameGeometry().top() == area.top() + area.height() / 3; }));

    MessageListWindow* list = makeList();
    const QString words = QStringLiteral("The configuration could not be updated: the server answered 503. ");
    for (int i = 1; i <= 12; ++i) {
        SCOPED_TRACE(i);
        list->add(QStringLiteral("vantrel"), QString::number(i) + QStringLiteral(". ") + words.repeated(3), now_);
        QTest::qWait(20);
        // Checked after every message as the list grows, not only at the end.
        EXPECT_FALSE(list->frameGeometry().intersects(menuWindow.frameGeometry())) << "its state and buttons";
        EXPECT_TRUE(area.contains(list->frameGeometry()));
    }
}

TEST_F(MessageListWindowTest, OpensBesideTheSettingsWindowAsTheNoTrayNoticeDoes) {
    // Small text makes room for both on the test's 800 x 800 screen.
    Font::VLXFontConfiguration::textScale = 0.5;
    SettingsWindow* settings = openWindow();
    const QRect area = settings->screen()->availableGeometry();
    settings->move(area.topLeft());
    // Waits until the settings frame is at (0, 0).
    ASSERT_TRUE(spinUntil([settings] { return settings->frameGeometry().topLeft() == QPoint(0, 0); }));

    MessageListWindow* list = makeList();
    list->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), now_);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(list));
    EXPECT_FALSE(list->frameGeometry().intersects(settings->frameGeometry()));
    // The list opens to the right. right() is inclusive, so right() + 1 is the first column past
    // the settings frame, then CompanionWindow::gap.
    EXPECT_EQ(list->frameGeometry().left(), settings->frameGeometry().right() + 1 + CompanionWindow::gap);
    EXPECT_TRUE(area.contains(list->frameGeometry()));

    list->close();
    // The notice takes its size only as it opens: it is placed with that size.
    QMessageBox notice(QMessageBox::Information, QStringLiteral("vantrel"),
                       QStringLiteral("No system tray: the vantrel menu is in a window"));
    notice.setInformativeText(QStringLiteral("This desktop has no system tray. ").repeated(6));
    const double base = notice.font().pointSizeF();
    // adopt applies the text scale at once, so the 0.5 factor is already in the font before the
    // box opens.
    CompanionWindow::adopt(notice);
    EXPECT_DOUBLE_EQ(notice.font().pointSizeF(), base * 0.5) << "the desktop's text scaling";
    // open shows the box without blocking; its placement is checked once it is exposed.
    notice.open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&notice));
    EXPECT_FALSE(notice.frameGeometry().intersects(settings->frameGeometry()));
    EXPECT_TRUE(area.contains(notice.frameGeometry()));
    notice.close();
}

}  // namespace
}  // namespace vlx::test
