/*
 * Checks that the tray menu window, pinned to the screen's right edge, stays inside the available
 * screen area for every text in the English strings file and for two long server messages, at text
 * scales 1.0 and 1.25. For each text it also checks three things: buttons get at least their size
 * hint, the status label is tall enough for its wrapped text, and every line fits its width. The
 * window is reused while the texts run from short to long and back, so it must both grow and
 * shrink. Whitespace is ignored when comparing shown text, because wrapping decides where line
 * breaks fall.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>

#include "AppTestSupport.h"
#include "app/views/Font.h"
#include "app/views/LineLimitedLabel.h"
#include "app/views/TrayMenuWindow.h"
#include "implementations/DefaultLocalizer.h"

namespace vlx::test {
namespace {

// The test changes the static text scale, so TearDown puts it back to 1.0 even after a failed run;
// otherwise later tests would lay out fonts at 1.25.
class TrayMenuWindowTest : public AppTest {
protected:
    void TearDown() override {
        Font::VLXFontConfiguration::textScale = 1.0;
        AppTest::TearDown();
    }
};

// Every text of the strings file, read now so that texts added later are here too, and a
// long status message from the server.
std::vector<QString> statusTexts() {
    std::vector<QString> texts;
    const std::string path = std::string(VLX_SOURCE_DIR) + "/resources/en.lproj/Localizable.strings";
    // Each "%@" placeholder becomes a four-digit number, so texts with a value are measured at a
    // realistic width.
    for (const auto& [key, text] : DefaultLocalizer::parseStrings(readFile(path)))
        texts.push_back(QString::fromStdString(text).replace(QStringLiteral("%@"), QStringLiteral("1024")));
    texts.push_back(QStringLiteral(
        "Your subscription ends on 20 December. Renew it in your account to keep using the proxy without a "
        "break: https://vantrel-config.com/account/subscription/renew?from=tray&plan=yearly"));
    texts.push_back(QString::fromUtf8(statusWithLongLink));
    return texts;
}

// Text without its spaces and line breaks: what must be shown, wherever the lines break.
QString printed(QString text) { return text.remove(QRegularExpression(QStringLiteral("\\s"))); }

TEST_F(TrayMenuWindowTest, TheWindowFitsEveryStatusTextAndButtonsOfFullHeight) {
    const std::vector<QString> texts = statusTexts();
    // The two messages pushed by hand give only 2 texts, so more than 20 shows that the strings
    // file was found and parsed.
    ASSERT_GT(texts.size(), 20u) << "the strings file was read";
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    QMenu menu;
    // Empty entries become separators, so the menu has the same shape as the real tray menu.
    for (const char* item : {"Disconnect", "Update configuration", "", "Settings...", "Check for updates...", "",
                             "Exit"}) {
        if (*item) {
            menu.addAction(QString::fromUtf8(item));
        } else {
            menu.addSeparator();
        }
    }
    // A fresh window is built for each scale, so its fonts and size hints are measured at that
    // scale.
    for (const double scale : {1.0, 1.25}) {
        SCOPED_TRACE(scale);
        Font::VLXFontConfiguration::textScale = scale;
        TrayMenuWindow window(&menu);
        window.setStatusText(QStringLiteral("Disconnected."));
        window.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // Where it stands beside the settings window: at the screen's right edge.
        window.move(area.right() + 1 - window.frameGeometry().width(), area.top() + area.height() / 16);
        // The move may take effect only after window-system events, so the test waits until the
        // edge is really there.
        ASSERT_TRUE(spinUntil([&] { return window.frameGeometry().right() == area.right(); }));
        // From short to long and back: it grows and shrinks with the text.
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            window.setStatusText(text);
            // Lets the window redo its layout and resize before the geometry is read.
            QCoreApplication::processEvents();
            EXPECT_TRUE(area.contains(window.frameGeometry()))
                << "on the screen: " << window.frameGeometry().x() << "," << window.frameGeometry().y() << " "
                << window.frameGeometry().width() << "x" << window.frameGeometry().height();
            for (QPushButton* button : window.buttons()) {
                SCOPED_TRACE(button->text().toStdString());
                EXPECT_GE(button->height(), button->sizeHint().height());
                EXPECT_GE(button->width(), button->sizeHint().width()) << "its whole label";
                // Each button must sit inside the window and, in global coordinates, on the
                // screen.
                EXPECT_TRUE(window.rect().contains(button->geometry()));
                EXPECT_TRUE(area.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size())));
            }
            LineLimitedLabel* status = nullptr;  // a widget without a meta-object of its own: found by its type
            for (QWidget* child : window.findChildren<QWidget*>())
                if (auto* label = dynamic_cast<LineLimitedLabel*>(child)) status = label;
            // Without the label holding this text the checks below would measure something else,
            // so this text is skipped.
            if (!status || status->text() != text) {
                ADD_FAILURE() << "no status line with the text";
                continue;
            }
            // A label shorter than heightForWidth at its own width would cut off its last lines.
            EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "the whole text";
            const QStringList lines = status->visibleLines(status->width());
            // Whitespace is stripped on both sides because wrapping may drop or turn spaces into
            // breaks; every other character must be shown once, in order.
            EXPECT_EQ(printed(lines.join(QString())), printed(text)) << "every character";
            // Each visible line, measured in the label's own font, must fit the label's width.
            for (const QString& line : lines)
                EXPECT_LE(QFontMetrics(status->font()).horizontalAdvance(line), status->width()) << line.toStdString();
        }
    }
}

}  // namespace
}  // namespace vlx::test
