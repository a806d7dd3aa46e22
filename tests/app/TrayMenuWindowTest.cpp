#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "AppTestSupport.h"
#include "app/views/Font.h"
#include "app/views/TrayMenuWindow.h"
#include "implementations/DefaultLocalizer.h"

namespace vlx::test {
namespace {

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
    for (const auto& [key, text] : DefaultLocalizer::parseStrings(readFile(path)))
        texts.push_back(QString::fromStdString(text).replace(QStringLiteral("%@"), QStringLiteral("1024")));
    texts.push_back(QStringLiteral(
        "Your subscription ends on 20 December. Renew it in your account to keep using the proxy without a "
        "break: https://vantrel-config.com/account/subscription/renew?from=tray&plan=yearly"));
    return texts;
}

TEST_F(TrayMenuWindowTest, TheWindowFitsEveryStatusTextAndButtonsOfFullHeight) {
    const std::vector<QString> texts = statusTexts();
    ASSERT_GT(texts.size(), 20u) << "the strings file was read";
    QMenu menu;
    for (const char* item : {"Disconnect", "Update configuration", "", "Settings...", "Check for updates...", "",
                             "Exit"}) {
        if (*item) {
            menu.addAction(QString::fromUtf8(item));
        } else {
            menu.addSeparator();
        }
    }
    for (const double scale : {1.0, 1.25}) {
        SCOPED_TRACE(scale);
        Font::VLXFontConfiguration::textScale = scale;
        TrayMenuWindow window(&menu);
        window.setStatusText(QStringLiteral("Disconnected."));
        window.bringToFront();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        // From short to long and back: it grows and shrinks with the text.
        for (const QString& text : texts) {
            SCOPED_TRACE(text.toStdString());
            window.setStatusText(text);
            QCoreApplication::processEvents();
            QLabel* status = nullptr;
            for (QLabel* label : window.findChildren<QLabel*>())
                if (label->text() == text) status = label;
            ASSERT_NE(status, nullptr);
            EXPECT_GE(status->height(), status->heightForWidth(status->width())) << "the whole text";
            for (QPushButton* button : window.buttons()) {
                EXPECT_GE(button->height(), button->sizeHint().height()) << button->text().toStdString();
                EXPECT_TRUE(window.rect().contains(button->geometry())) << button->text().toStdString();
            }
        }
    }
}

}  // namespace
}  // namespace vlx::test
