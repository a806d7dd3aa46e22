/*
 * Drives settings windows through the SettingsTest fixture with simulated clicks and typed text.
 * Each test then checks what the view shows, what ends up in the settings file on disk, and which
 * calls reach the scripted test doubles. Typed fields take effect only through Apply, which checks
 * the link before the port and closes only its own window. The switches and the traffic picker
 * store at once, and forwarding reaches the system-settings manager only while connected. Log
 * tests write the log file directly and read the log box back after settle(); sharing tests
 * inspect the popup menu, the clipboard and the recording doubles.
 */
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QScrollBar>
#include <QUrl>

#include "SettingsTestSupport.h"
#include "app/model/ShownLogLines.h"
#include "app/views/SettingsView.h"

namespace vlx::test {
namespace {

// Adds helpers for opening a view and for reading labels and lines out of widgets; every window
// opened here is owned by the base fixture's windows_ and destroyed in its TearDown.
class SettingsViewTest : public SettingsTest {
protected:
    // Each call opens a new window, so views opened earlier stay alive and shown beside it.
    SettingsView* openView(std::string emailProgram = "") { return openWindow(std::move(emailProgram))->view(); }

    // What typing does to the field's text (keyClicks knows ASCII keys only).
    static void type(QLineEdit* field, const QString& text) {
        // Clearing and then inserting replaces the whole text in one step, so a non-ASCII string
        // such as the Arabic-Indic digits case reaches the field unchanged.
        field->clear();
        field->insert(text);
    }
    // Returns the first label whose text matches exactly, or null when none does, so callers must
    // check for null before using it.
    static QLabel* labelWithText(QWidget* root, const QString& text) {
        for (QLabel* label : root->findChildren<QLabel*>())
            if (label->text() == text) return label;
        return nullptr;
    }
    // Splits on '\n' only: "a\nb" gives {"a", "b"}, an empty text gives one empty line, and a
    // trailing newline adds an empty last entry.
    static std::vector<std::string> lines(const QString& text) {
        std::vector<std::string> result;
        for (const QString& line : text.split(QLatin1Char('\n'))) result.push_back(line.toStdString());
        return result;
    }
};

TEST_F(SettingsViewTest, NewViewShowsWhatIsStored) {
    // No settings have been stored yet, so the view shows the defaults: empty link, port 40440,
    // every switch off, and no clear button because the link is empty.
    SettingsView* fresh = openView();
    EXPECT_EQ(fresh->credentialsUrl(), "");
    EXPECT_EQ(fresh->port(), "40440");
    EXPECT_FALSE(fresh->autostartRow()->shownOn());
    EXPECT_FALSE(fresh->autoConnectRow()->shownOn());
    EXPECT_FALSE(fresh->picker()->pacRow()->shownOn());
    EXPECT_FALSE(fresh->picker()->systemProxyRow()->shownOn());
    EXPECT_FALSE(fresh->clearButton()->isVisible());

    // Changing the stored settings while the first view stays open shows that a view reads the
    // settings once, when it is opened.
    auto settings = viewModel()->settings.get();
    settings->setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/u/1");
    settings->setPort(8081);
    settings->setAutostart(true);
    settings->setSystemTrafficForwarding(SystemTrafficForwarding::GLOBAL);
    EXPECT_EQ(fresh->credentialsUrl(), "") << "a view that stays shown keeps what it read";

    // The new link makes the clear button visible, and GLOBAL forwarding shows as the system-proxy
    // row on with the PAC row off.
    SettingsView* later = openView();
    EXPECT_EQ(later->credentialsUrl(), "https://vantrel-config.com/getonlineconfigsq/u/1");
    EXPECT_EQ(later->port(), "8081");
    EXPECT_TRUE(later->autostartRow()->shownOn());
    EXPECT_FALSE(later->autoConnectRow()->shownOn());
    EXPECT_FALSE(later->picker()->pacRow()->shownOn());
    EXPECT_TRUE(later->picker()->systemProxyRow()->shownOn());
    EXPECT_TRUE(later->clearButton()->isVisible());
}

TEST_F(SettingsViewTest, ApplyStoresThePortOnlyWhenItIsAUsablePort) {
    // nullopt: refused, the window stays open and nothing is stored.
    struct Case {
        QString text;
        std::optional<long long> stored;
    };
    // The accepted cases allow an optional leading plus and ASCII digits from 1 to 65535.
    // Surrounding spaces, hex, lone signs, zero, values out of range, a number too long for any
    // integer and non-ASCII digits are all refused.
    const std::vector<Case> cases = {
        {"8080", 8080},           {"+8080", 8080},         {"1", 1},
        {"65535", 65535},         {"", std::nullopt},      {" 8080", std::nullopt},
        {"8080 ", std::nullopt},  {"80a0", std::nullopt},  {"abc", std::nullopt},
        {"-", std::nullopt},      {"+", std::nullopt},     {"+-5", std::nullopt},
        {"0", std::nullopt},      {"-1", std::nullopt},    {"65536", std::nullopt},
        {"99999", std::nullopt},  {"0x50", std::nullopt},  {"99999999999999999999", std::nullopt},
        {"٨٠", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Deleting the file each round makes an absent key read as the -1 default, so -1 proves
        // that nothing was written.
        std::filesystem::remove(env_.path("config/vantrel/defaults.json"));
        SettingsWindow* window = openWindow();
        SettingsView* view = window->view();
        type(view->portField(), c.text);
        click(view->applyButton());
        // The static parser is checked alongside the UI outcome, so both must agree on every case.
        EXPECT_EQ(SettingsView::parsePort(c.text.toStdString()), c.stored);
        if (c.stored) {
            EXPECT_FALSE(window->isVisible()) << "Apply closes the window";
            EXPECT_EQ(storedDefaults().value("VLX_Port", -1LL), *c.stored);
            EXPECT_TRUE(view->inputError()->text().isEmpty());
        } else {
            EXPECT_TRUE(window->isVisible()) << "the window stays with the typing";
            EXPECT_EQ(storedDefaults().value("VLX_Port", -1LL), -1LL) << "nothing stored";
            EXPECT_EQ(view->inputError()->text(), "The port must be a whole number from 1 to 65535.");
            EXPECT_TRUE(view->inputError()->isVisible());
            EXPECT_EQ(QApplication::focusWidget(), view->portField()) << "the focus goes where the fault is";
            EXPECT_EQ(view->port(), c.text.toStdString());
            // Closing only hides the window, which stays in windows_; the next round opens a fresh
            // one.
            window->close();
        }
    }
}

TEST_F(SettingsViewTest, ApplyRefusesALinkTheLinkCheckRefusesAndStoresNothing) {
    struct Case {
        QString link;
        bool accepted;
    };
    // An https link on the expected host with the getonlineconfigsq path is accepted, and so is an
    // empty link. Another host, plain http and text that is not a link are refused.
    const std::vector<Case> cases = {
        {"https://vantrel-config.com/getonlineconfigsq/dG9rZW4=/home", true},
        {"", true},  // how a link is taken away
        {"https://example.com/getonlineconfigsq/dG9rZW4=", false},
        {"http://vantrel-config.com/getonlineconfigsq/dG9rZW4=", false},
        {"not a link", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        std::filesystem::remove(env_.path("config/vantrel/defaults.json"));
        SettingsWindow* window = openWindow();
        SettingsView* view = window->view();
        type(view->linkField(), c.link);
        // The port is always invalid here. With an accepted link the refusal comes from the port,
        // so focus lands on the port field; with a refused link the link message wins, which shows
        // the link is checked first.
        type(view->portField(), "abc");  // a refused link is told first
        click(view->applyButton());
        if (!c.accepted) {
            EXPECT_EQ(view->inputError()->text(),
                      "This configuration link is not valid. Copy it again from your account.");
            EXPECT_EQ(QApplication::focusWidget(), view->linkField());
            EXPECT_EQ(view->linkField()->accessibleDescription(), view->inputError()->text())
                << "a screen reader hears why";
        } else {
            EXPECT_EQ(QApplication::focusWidget(), view->portField());
        }
        EXPECT_TRUE(window->isVisible());
        // The file was removed beforehand, so an empty object means neither the link nor the port
        // was written, not even in part.
        EXPECT_TRUE(storedDefaults().empty()) << "nothing stored";

        // Mended, the form applies as ever.
        type(view->portField(), "8085");
        // Accepted-link cases keep their link, and refused ones get a valid link; after that,
        // Apply closes the window and stores 8085.
        if (!c.accepted) type(view->linkField(), "https://vantrel-config.com/getonlineconfigsq/bWVuZGVk");
        click(view->applyButton());
        EXPECT_FALSE(window->isVisible());
        EXPECT_EQ(storedDefaults().value("VLX_Port", -1LL), 8085);
    }
}

TEST_F(SettingsViewTest, ApplyStoresTheTrimmedLinkAndRepeatsTheSwitches) {
    SettingsView* view = openView();
    // The switch stores on its own click, before Apply; the checks after Apply show Apply writes
    // it again together with the link and port.
    click(view->autoConnectRow());
    // The spaces around the link are dropped when it is stored.
    type(view->linkField(), "  https://vantrel-config.com/getonlineconfigsq/u/2  ");
    type(view->portField(), "9000");
    // The "none" default tells an absent key apart from a stored empty link.
    EXPECT_EQ(storedDefaults().value("VLX_CredentialsLink", std::string("none")), "none")
        << "typing stores nothing before Apply";
    click(view->applyButton());
    auto stored = storedDefaults();
    EXPECT_EQ(stored.value("VLX_CredentialsLink", std::string()), "https://vantrel-config.com/getonlineconfigsq/u/2");
    EXPECT_EQ(stored.value("VLX_Port", 0LL), 9000);
    EXPECT_EQ(stored.value("VLX_AutoConnect", false), true);
    // Switches that were never touched are written as off, and forwarding is written as
    // "disabled".
    EXPECT_EQ(stored.value("VLX_Autostart", true), false);
    EXPECT_EQ(stored.value("VLX_SystemTrafficForwarding", std::string()), "disabled");
    EXPECT_TRUE(uiManager()->startupCalls().empty()) << "Apply does not switch start at login";
}

// Both windows share one view model; Apply hides only the window whose button was clicked.
TEST_F(SettingsViewTest, ApplyClosesItsOwnWindowOnly) {
    SettingsWindow* first = openWindow();
    SettingsWindow* second = openWindow();
    click(second->view()->applyButton());
    EXPECT_FALSE(second->isVisible());
    EXPECT_TRUE(first->isVisible());
    click(first->view()->applyButton());
    EXPECT_FALSE(first->isVisible());
}

TEST_F(SettingsViewTest, ApplyWhileConnectedLeavesTheConnectionAlone) {
    // connect() makes the connection double report that it is running on the stored port and link.
    // After a new link and port are applied, neither the forwarding manager nor the connection
    // receives a call, and the state stays connected.
    connect();
    SettingsView* view = openView();
    type(view->linkField(), "https://vantrel-config.com/getonlineconfigsq/u/3");
    type(view->portField(), "9001");
    click(view->applyButton());
    settle();
    EXPECT_TRUE(uiManager()->forwardingCalls().empty());
    EXPECT_TRUE(factory_->connection()->calls().empty());
    EXPECT_TRUE(viewModel()->isConnected.get());
}

TEST_F(SettingsViewTest, ClosingWithoutApplyDropsTypingButKeepsSwitches) {
    viewModel()->settings.get()->setCredentialsLink("https://vantrel-config.com/getonlineconfigsq/kept");
    SettingsWindow* window = openWindow();
    SettingsView* view = window->view();
    // The clear button empties the field and hides itself; a single typed key brings it back.
    click(view->clearButton());
    EXPECT_EQ(view->credentialsUrl(), "");
    EXPECT_FALSE(view->clearButton()->isVisible()) << "the clear button goes with the text";
    QTest::keyClicks(view->linkField(), "h");
    EXPECT_TRUE(view->clearButton()->isVisible());
    // The switch stores at once, unlike the typed link. After the window closes, the old link is
    // still stored while autostart is on, and the login item got exactly one call.
    click(view->autostartRow());
    window->close();

    auto stored = storedDefaults();
    EXPECT_EQ(stored.value("VLX_CredentialsLink", std::string()), "https://vantrel-config.com/getonlineconfigsq/kept");
    EXPECT_EQ(stored.value("VLX_Autostart", false), true);
    EXPECT_EQ(uiManager()->startupCalls(), std::vector<bool>{true});
}

TEST_F(SettingsViewTest, SwitchesStoreAndApplyAtOnce) {
    SettingsView* view = openView();
    // Each autostart click stores the new state and passes it to the system-settings manager, so
    // two clicks give {true, false}.
    click(view->autostartRow());
    EXPECT_TRUE(viewModel()->settings.get()->autostart());
    EXPECT_EQ(storedDefaults().value("VLX_Autostart", false), true) << "on disk before any Apply";
    EXPECT_EQ(uiManager()->startupCalls(), std::vector<bool>{true});
    click(view->autostartRow());
    EXPECT_EQ(storedDefaults().value("VLX_Autostart", true), false);
    EXPECT_EQ(uiManager()->startupCalls(), (std::vector<bool>{true, false}));

    click(view->autoConnectRow());
    EXPECT_EQ(storedDefaults().value("VLX_AutoConnect", false), true);
    EXPECT_EQ(uiManager()->startupCalls().size(), 2u) << "connect at start-up touches no login item";
}

TEST_F(SettingsViewTest, EveryClickInARowFlipsItOnce) {
    SettingsView* view = openView();
    WindowsToggle* row = view->autostartRow();
    // The badge must be visible, or the click aimed at its centre would test nothing.
    ASSERT_TRUE(row->badge()->isVisible());
    struct Case {
        const char* where;
        QPoint pos;
    };
    // The positions are taken from the row's geometry before any click; the last one is 3 pixels
    // inside the right edge, where the row has no child.
    const std::vector<Case> cases = {
        {"switch", row->switchRect().center()},
        {"label", row->label()->geometry().center()},
        {"badge", row->badge()->geometry().center()},
        {"empty part", QPoint(row->width() - 3, row->height() / 2)},
    };
    bool expected = false;
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].where);
        click(row, cases[i].pos);
        expected = !expected;
        EXPECT_EQ(view->autostart(), expected);
        EXPECT_EQ(row->shownOn(), expected);
        // The count grows by exactly one per click, so no position fires twice. The values
        // alternate starting from true because autostart starts off.
        EXPECT_EQ(uiManager()->startupCalls().size(), i + 1);
    }
    EXPECT_EQ(uiManager()->startupCalls(), (std::vector<bool>{true, false, true, false}));
}

TEST_F(SettingsViewTest, ForwardingChangeIsAppliedAtOnceOnlyWhileConnected) {
    viewModel()->settings.get()->setPort(8082);
    SettingsView* view = openView();
    // The typed port 9002 is never applied, so the forwarding call below must carry the stored
    // 8082.
    type(view->portField(), "9002");  // not applied: the stored port counts

    click(view->picker()->pacRow());
    settle();
    EXPECT_EQ(storedDefaults().value("VLX_SystemTrafficForwarding", std::string()), "pac");
    // While disconnected, picking PAC only stores "pac" and makes no manager call.
    EXPECT_TRUE(uiManager()->forwardingCalls().empty()) << "disconnected: only stored";

    connect();
    // Once connected, picking system proxy stores "global" and switches which row is shown on.
    // After settle the manager gets one call with GLOBAL and the stored port.
    click(view->picker()->systemProxyRow());
    EXPECT_EQ(storedDefaults().value("VLX_SystemTrafficForwarding", std::string()), "global");
    EXPECT_FALSE(view->picker()->pacRow()->shownOn());
    EXPECT_TRUE(view->picker()->systemProxyRow()->shownOn());
    settle();
    ASSERT_EQ(uiManager()->forwardingCalls().size(), 1u);
    EXPECT_EQ(uiManager()->forwardingCalls()[0].mode, SystemTrafficForwarding::GLOBAL);
    EXPECT_EQ(uiManager()->forwardingCalls()[0].port, 8082);

    // Clicking the selected system-proxy row again turns forwarding off instead of leaving it
    // selected.
    click(view->picker()->systemProxyRow());
    settle();
    ASSERT_EQ(uiManager()->forwardingCalls().size(), 2u);
    EXPECT_EQ(uiManager()->forwardingCalls()[1].mode, SystemTrafficForwarding::DISABLED);
    EXPECT_EQ(view->systemTrafficForwarding(), SystemTrafficForwarding::DISABLED);
}

TEST_F(SettingsViewTest, DiagnosticsFollowsTheConnectionWithoutReopening) {
    SettingsView* view = openView();
    // This unapplied text is checked at the end, to show that a change of state does not rebuild
    // the form.
    type(view->linkField(), "typed, not applied");
    EXPECT_FALSE(view->diagnosticsButton()->isVisible());

    connect();
    ASSERT_TRUE(view->diagnosticsButton()->isVisible());
    QTest::qWait(0);  // let the row lay itself out again
    const QRect apply = view->applyButton()->geometry();
    const QRect diagnostics = view->diagnosticsButton()->geometry();
    // QRect::right() is left + width - 1, so apply.right() + 1 is the first pixel past Apply; the
    // diagnostics button starts 10 pixels after that, on the same top and at 110 by 32.
    EXPECT_EQ(diagnostics.left(), apply.right() + 1 + 10);
    EXPECT_EQ(diagnostics.top(), apply.top());
    EXPECT_EQ(diagnostics.size(), QSize(110, 32));
    click(view->diagnosticsButton());
    click(view->diagnosticsButton());
    settle();
    // Both quick clicks reach the connection double as "trace", so the button is not disabled
    // while a trace runs.
    EXPECT_EQ(factory_->connection()->count("trace"), 2u) << "never disabled while a trace runs";

    // Reporting the proxy as off hides the button again without reopening the window.
    viewModel()->onProxyChanged(false);
    settle();
    EXPECT_FALSE(view->diagnosticsButton()->isVisible());
    EXPECT_EQ(view->credentialsUrl(), "typed, not applied") << "a new state keeps what was typed";
}

TEST_F(SettingsViewTest, HeadingsStandOnOneLineWithOrWithoutDiagnostics) {
    SettingsView* view = openView();
    for (bool connected : {false, true}) {
        SCOPED_TRACE(connected);
        // Only the second pass connects, so the same view is measured both without and with the
        // diagnostics button.
        if (connected) connect();
        QTest::qWait(0);
        QLabel* launch = labelWithText(view, QStringLiteral("Launch"));
        QLabel* traffic = labelWithText(view, QStringLiteral("Traffic"));
        ASSERT_TRUE(launch && traffic);
        // The tops are compared in the view's coordinates, so headings under different parents can
        // be compared.
        EXPECT_EQ(launch->mapTo(view, QPoint(0, 0)).y(), traffic->mapTo(view, QPoint(0, 0)).y());
    }
}

TEST_F(SettingsViewTest, LogBoxShowsTheNewest99LinesVerbatim) {
    viewModel();
    for (int i = 1; i <= 150; ++i)
        vm_->logger()->logMessage("line " + std::to_string(i) + (i == 150 ? " 100%d %@" : ""));
    SettingsView* view = openView();
    settle();
    const auto shown = lines(view->logBox()->toPlainText());
    ASSERT_EQ(shown.size(), 99u);
    EXPECT_NE(shown.front().find("line 150 100%d %@"), std::string::npos) << shown.front();
    EXPECT_NE(shown.back().find("line 52"), std::string::npos) << shown.back();
    // The box is fixed at 163 pixels, so 99 lines overflow it; the scrollbar has a range and
    // starts at the top.
    EXPECT_EQ(view->logBox()->height(), 163);
    EXPECT_TRUE(view->logBox()->isReadOnly());
    EXPECT_EQ(view->logBox()->verticalScrollBar()->value(), 0) << "starts at the newest line";
    EXPECT_GT(view->logBox()->verticalScrollBar()->maximum(), 0) << "the rest scrolls";

    // A new message reaches the open box after settle, without reopening the window.
    vm_->logger()->logMessage("line 151");
    settle();
    EXPECT_NE(lines(view->logBox()->toPlainText()).front().find("line 151"), std::string::npos);
}

TEST_F(SettingsViewTest, LogBoxShowsAGiganticLineCutAndBadBytesReplaced) {
    viewModel();
    settle();
    // A sparse gigabyte without a line break, then one line with a byte that is not UTF-8.
    std::filesystem::resize_file(logFile(), std::uintmax_t{1} << 30);
    {
        // Binary append after the sparse gigabyte leaves its zero bytes as one line with no break.
        // A newline and a line holding byte 0xff follow it.
        std::ofstream out(logFile(), std::ios::binary | std::ios::app);
        out << "\n2026-01-01 00:00:00 GMT+0: bad \xff byte\n";
    }
    SettingsView* view = openView();
    settle();
    const auto shown = lines(view->logBox()->toPlainText());
    // Only the appended line is shown, because the tail starts inside the gigabyte line; its 0xff
    // byte becomes U+FFFD.
    ASSERT_EQ(shown.size(), 1u) << "the line the tail starts inside is left out";
    EXPECT_EQ(shown.front(), "2026-01-01 00:00:00 GMT+0: bad \uFFFD byte");

    // The same gigabyte as the last line: the box shows its end, cut with an ellipsis.
    std::filesystem::resize_file(logFile(), std::uintmax_t{1} << 30);
    // Resizing back to one gigabyte cuts off the appended line, so the huge line is now the last
    // one; refreshLogText reloads it into the open view.
    vm_->refreshLogText();
    settle();
    const QString text = view->logBox()->toPlainText();
    // The shown text holds at most maxLineCharacters, plus one for the trailing ellipsis U+2026.
    EXPECT_LE(text.size(), static_cast<qsizetype>(ShownLogLines::maxLineCharacters + 1));
    EXPECT_TRUE(text.endsWith(QChar(0x2026)));
}

TEST_F(SettingsViewTest, OpeningTheWindowReloadsTheLog) {
    viewModel();
    {
        // Writing straight to the file, bypassing the logger, shows that opening a window rereads
        // the file itself.
        std::ofstream out(logFile(), std::ios::app);
        out << "2024-01-01 00:00:00: written by another hand\n";
    }
    SettingsView* view = openView();
    settle();
    EXPECT_NE(view->logBox()->toPlainText().toStdString().find("written by another hand"), std::string::npos);
}

TEST_F(SettingsViewTest, LogButtonsOpenTheFolderAndTheFile) {
    SettingsView* view = openView();
    // The folder and file buttons go through the file-manager double in click order: the log
    // directory first, then the log file.
    click(view->logFolderButton());
    click(view->openLogButton());
    const auto opened = factory_->fileManager()->opened();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], env_.path("data/vantrel/logs"));
    EXPECT_EQ(opened[1], logFile());
}

TEST_F(SettingsViewTest, ShareLogOffersTheWaysOfThisDesktop) {
    // Giving an e-mail program path is what makes the e-mail entry appear in the menu.
    SettingsWindow* window = openWindow("/usr/bin/xdg-email");
    ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    click(window->view()->shareLogButton());
    auto* menu = window->findChild<LogSharingMenu*>();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(spinUntil([menu] { return menu->isVisible(); }));
    std::vector<std::string> items;
    for (QAction* action : menu->actions()) items.push_back(action->text().toStdString());
    EXPECT_EQ(items, (std::vector<std::string>{"Copy log file", "Attach to new e-mail", "Show in folder"}));

    // Copy puts the file on the clipboard three ways: as a file URL, as its path in plain text,
    // and as "copy\n" plus the encoded URL in the GNOME copied-files format.
    menu->actions()[0]->trigger();
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(logFile()))});
    EXPECT_EQ(copied->text().toStdString(), logFile());
    EXPECT_EQ(copied->data("x-special/gnome-copied-files").toStdString(),
              "copy\n" + QUrl::fromLocalFile(QString::fromStdString(logFile())).toEncoded().toStdString());

    // The e-mail entry launches the given program with --attach and the log path through the
    // process-runner double, so nothing really runs.
    menu->actions()[1]->trigger();
    ASSERT_EQ(processRunner_->launches().size(), 1u);
    EXPECT_EQ(processRunner_->launches()[0].program, "/usr/bin/xdg-email");
    EXPECT_EQ(processRunner_->launches()[0].arguments, (std::vector<std::string>{"--attach", logFile()}));

    // Show in folder reveals the log file through the workspace double, once settle has run.
    menu->actions()[2]->trigger();
    settle();
    EXPECT_EQ(workspace_->revealed(), std::vector<std::string>{logFile()});
}

TEST_F(SettingsViewTest, ShareLogLeavesOutEmailWithoutAMailerAndDoesNothingWithoutTheFile) {
    SettingsWindow* window = openWindow();
    ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
    click(window->view()->shareLogButton());
    auto* menu = window->findChild<LogSharingMenu*>();
    ASSERT_NE(menu, nullptr);
    // Without an e-mail program the menu has two entries instead of three.
    EXPECT_EQ(menu->actions().size(), 2);
    menu->close();
    // The test waits until the closed menu is gone from the window's children, so the later null
    // check can only see a new menu.
    ASSERT_TRUE(spinUntil([window] { return window->findChild<LogSharingMenu*>() == nullptr; }));

    // With the log file removed, the share button opens no menu at all.
    std::filesystem::remove(logFile());
    click(window->view()->shareLogButton());
    QTest::qWait(0);
    EXPECT_EQ(window->findChild<LogSharingMenu*>(), nullptr);
}

TEST_F(SettingsViewTest, NoTextFieldKeepsTheFocusWhenAWindowBecomesKey) {
    SettingsWindow* window = openWindow();
    QWidget other;
    other.resize(100, 100);
    // Each field in turn gets focus, and then the window is deactivated and activated again;
    // afterwards the field must no longer hold focus.
    for (QLineEdit* field : {window->view()->linkField(), window->view()->portField()}) {
        SCOPED_TRACE(field == window->view()->linkField() ? "link" : "port");
        other.show();
        other.activateWindow();
        ASSERT_TRUE(spinUntil([&other] { return QApplication::activeWindow() == &other; }));
        window->activateWindow();
        ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
        field->setFocus();
        ASSERT_TRUE(field->hasFocus());
        other.activateWindow();
        ASSERT_TRUE(spinUntil([&other] { return QApplication::activeWindow() == &other; }));
        window->activateWindow();
        ASSERT_TRUE(spinUntil([window] { return QApplication::activeWindow() == window; }));
        QTest::qWait(0);
        // When the window has no focus widget this counts as false, so a null pointer is never
        // dereferenced.
        EXPECT_EQ(window->focusWidget() ? window->focusWidget()->hasFocus() : false, false);
        EXPECT_FALSE(field->hasFocus());
    }
}

}  // namespace
}  // namespace vlx::test
