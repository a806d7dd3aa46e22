#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QApplication>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTest>
#include <QWindow>

#include "SettingsTestSupport.h"
#include "app/views/MessageListWindow.h"
#include "app/views/SettingsView.h"
#include "app/views/TrayMenuWindow.h"
#include "settings/VlxSettings.h"

namespace vlx::test {
namespace {

// The settings window coming back after the user was in the menu window or the message
// window: where the keyboard goes, with a click into a field and without one.
class SettingsFocusTest : public SettingsTest {
protected:
    void TearDown() override {
        menuWindow_.reset();
        list_.reset();
        SettingsTest::TearDown();
    }

    // The other window of the application the user goes to, shown and active.
    QWidget* visit(const std::string& which) {
        QWidget* other = nullptr;
        if (which == "menu window") {
            menu_.addAction(QStringLiteral("Connect"));
            menuWindow_ = std::make_unique<TrayMenuWindow>(&menu_);
            menuWindow_->bringToFront();
            other = menuWindow_.get();
        } else {
            list_ = std::make_unique<MessageListWindow>();
            list_->add(QStringLiteral("vantrel"), QStringLiteral("Connected."), QDateTime::currentDateTime());
            other = list_.get();
        }
        other->activateWindow();
        EXPECT_TRUE(spinUntil([other] { return QApplication::activeWindow() == other; }));
        QTest::qWait(20);  // what the windows do on a change of the active window is done
        return other;
    }

    // Typed keys, as the window system delivers them: to whatever has the keyboard.
    static void type(SettingsWindow* window, const char* keys) {
        for (const char* key = keys; *key; ++key) QTest::keyClick(window->windowHandle(), *key);
    }

    QMenu menu_;
    std::unique_ptr<TrayMenuWindow> menuWindow_;
    std::unique_ptr<MessageListWindow> list_;
};

TEST_F(SettingsFocusTest, AClickIntoAFieldTakesTheKeyboardHoweverTheActivationComes) {
    // The window manager's word that the window is active and the click that made it so
    // reach the application in either order, and in one batch with nothing run between.
    enum class Order { clickFirst, activationFirst };
    for (const std::string other : {"menu window", "message window"}) {
        for (Order order : {Order::clickFirst, Order::activationFirst}) {
            SCOPED_TRACE(other + (order == Order::clickFirst ? ", click first" : ", activation first"));
            SettingsWindow* window = openWindow();
            ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
            QLineEdit* link = window->view()->linkField();
            QLineEdit* port = window->view()->portField();
            link->clear();
            // The user typed in the port field before going to the other window.
            port->setFocus(Qt::MouseFocusReason);
            visit(other);

            bool clicked = false;
            QMetaObject::Connection onActivation;
            if (order == Order::activationFirst) {
                onActivation =
                    QObject::connect(qGuiApp, &QGuiApplication::focusWindowChanged, qGuiApp, [&](QWindow* now) {
                        if (now != window->windowHandle() || clicked) return;
                        clicked = true;
                        click(link);
                    });
            }
            window->activateWindow();
            if (order == Order::clickFirst) {
                click(link);
                clicked = true;
            }
            ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
            QObject::disconnect(onActivation);
            QTest::qWait(50);
            ASSERT_TRUE(clicked);

            EXPECT_EQ(QApplication::focusWidget(), link);
            type(window, "ab");
            EXPECT_EQ(link->text(), QStringLiteral("ab"));
            EXPECT_EQ(port->text(), QString::number(VlxSettings::defaultPort)) << "nothing typed into the old field";
            windows_.clear();
            menuWindow_.reset();
            list_.reset();
        }
    }
}

TEST_F(SettingsFocusTest, WithoutAClickNoTextFieldHasTheKeyboardWhenTheWindowComesBack) {
    // A caret left in a field would take keys meant elsewhere; a switch or button reached
    // with Tab keeps its place.
    for (const std::string other : {"menu window", "message window"}) {
        SettingsWindow* window = openWindow();
        ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
        QTest::qWait(20);
        SettingsView* view = window->view();
        const std::vector<std::pair<const char*, QWidget*>> focused = {
            {"link", view->linkField()},
            {"port", view->portField()},
            {"log", view->logBox()},
            {"Apply", view->applyButton()},
        };
        for (const auto& [name, widget] : focused) {
            SCOPED_TRACE(other + ", " + name);
            window->activateWindow();
            ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
            widget->setFocus(Qt::TabFocusReason);
            ASSERT_TRUE(widget->hasFocus());
            visit(other);
            window->activateWindow();
            ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
            QTest::qWait(50);
            QWidget* now = QApplication::focusWidget();
            if (qobject_cast<QLineEdit*>(widget) || qobject_cast<QPlainTextEdit*>(widget)) {
                EXPECT_FALSE(qobject_cast<QLineEdit*>(now) || qobject_cast<QPlainTextEdit*>(now))
                    << (now ? now->objectName().toStdString() : "");
                const QString before = view->linkField()->text() + view->portField()->text();
                type(window, "ab");
                EXPECT_EQ(view->linkField()->text() + view->portField()->text(), before);
            } else {
                EXPECT_EQ(now, widget);
            }
        }
        windows_.clear();
        menuWindow_.reset();
        list_.reset();
    }
}

}  // namespace
}  // namespace vlx::test
