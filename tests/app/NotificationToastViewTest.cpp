/*
 * Tests NotificationToastView on top of the notification helper of a VantrelViewModel built from a
 * TestBackendFactory, shown in a 360 by 200 widget. Notifications go in through the helper's
 * showNotification, and the view follows the helper's showingNotification flag and
 * lastNotification value. Tests move the slide transition straight to its end with setCurrentTime
 * instead of waiting for the animation. TearDown destroys the view and settles pending events
 * before it releases the helper and the view model.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QImage>

#include "AppTestSupport.h"
#include "TestBackendFactory.h"
#include "app/model/VantrelViewModel.h"
#include "app/notifications/NotificationPicture.h"
#include "app/views/NotificationToastView.h"

namespace vlx::test {
namespace {

// The toast over the view model's notification helper, in a 360 x 200 area.
class NotificationToastViewTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        vm_ = VantrelViewModel::create(factory_);
        helper_ = vm_->notificationHelper();
        // The view shares the view model's own helper, so anything shown through helper_ reaches
        // it.
        view_ = std::make_unique<NotificationToastView>(helper_);
        view_->resize(360, 200);
        view_->show();
    }
    void TearDown() override {
        view_.reset();
        // Queued events from the view's destruction run while helper_ and vm_ still exist.
        settle();
        helper_.reset();
        vm_.reset();
        AppTest::TearDown();
    }
    // Publishes a notification and lets the card's transition run to its end.
    void publish(const std::string& title, const std::string& message, NotificationType type) {
        helper_->showNotification(title, message, type);
        // showingNotification becomes true only after showNotification returns, so it is awaited.
        ASSERT_TRUE(spinUntil([this] { return helper_->showingNotification.get(); }));
        finishTransition();
    }
    // Jumping to transitionMs puts the card in its final place without running the animation in
    // real time.
    void finishTransition() { view_->transition().setCurrentTime(NotificationToastView::transitionMs); }
    // isVisibleTo the view, so the check concerns the card itself and not whether the window is on
    // screen.
    bool cardOnScreen() const { return view_->card()->isVisibleTo(view_.get()); }
    // The card's rectangle in the view's coordinates, used to follow the slide.
    QRect cardArea() const { return QRect(view_->card()->mapTo(view_.get(), QPoint(0, 0)), view_->card()->size()); }

    std::shared_ptr<TestBackendFactory> factory_ = std::make_shared<TestBackendFactory>();
    std::shared_ptr<VantrelViewModel> vm_;
    std::shared_ptr<NotificationHelper> helper_;
    std::unique_ptr<NotificationToastView> view_;
};

TEST_F(NotificationToastViewTest, NothingPublishedShowsNoCardWhateverTheFlag) {
    EXPECT_FALSE(cardOnScreen());
    // Setting the flag with nothing published must not bring up an empty card.
    helper_->showingNotification.set(true);
    finishTransition();
    EXPECT_FALSE(view_->isCardShown());
    EXPECT_FALSE(cardOnScreen());
}

TEST_F(NotificationToastViewTest, CardSlidesInToTheBottomEdge) {
    helper_->showNotification("vantrel", "Connected.", NotificationType::success);
    ASSERT_TRUE(spinUntil([this] { return helper_->showingNotification.get(); }));
    // Pausing and rewinding to 0 lets the test sample the slide at chosen times.
    view_->transition().pause();
    view_->transition().setCurrentTime(0);
    EXPECT_GE(cardArea().top(), view_->height()) << "it starts below the bottom edge";
    // At a quarter of the time the card is already partly inside the view.
    view_->transition().setCurrentTime(NotificationToastView::transitionMs / 4);
    const int halfWay = cardArea().top();
    EXPECT_LT(halfWay, view_->height());
    finishTransition();
    EXPECT_LT(cardArea().top(), halfWay);
    // QRect::bottom is inclusive, hence the + 1; the card's lower edge sits padding pixels above
    // the view's bottom.
    EXPECT_EQ(cardArea().bottom() + 1, view_->height() - NotificationToastView::padding) << "it rests on the margin";
    EXPECT_EQ(cardArea().left(), NotificationToastView::padding);
    EXPECT_EQ(cardArea().width(), 360 - 2 * NotificationToastView::padding);
    EXPECT_EQ(view_->titleLabel()->text(), "vantrel");
    EXPECT_EQ(view_->messageLabel()->text(), "Connected.");
}

TEST_F(NotificationToastViewTest, EmptyTitleShowsOnlyTheMessage) {
    publish("", "Only the message", NotificationType::info);
    EXPECT_TRUE(cardOnScreen());
    // An empty title hides the title label instead of leaving a blank line.
    EXPECT_FALSE(view_->titleLabel()->isVisibleTo(view_.get()));
    EXPECT_TRUE(view_->messageLabel()->isVisibleTo(view_.get()));
}

TEST_F(NotificationToastViewTest, LongMessageIsCutAfterTwoLines) {
    std::string message;
    // Forty repetitions of the word run far past two lines at this width.
    for (int i = 0; i < 40; ++i) message += "connection ";
    publish("vantrel", message, NotificationType::warning);
    const QStringList lines = view_->messageLabel()->visibleLines(view_->messageLabel()->width());
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[1].endsWith(QChar(0x2026)));
    // The label is exactly two line spacings high, so no part of a third line shows.
    EXPECT_EQ(view_->messageLabel()->height(), 2 * QFontMetrics(view_->messageLabel()->font()).lineSpacing());
}

TEST_F(NotificationToastViewTest, CloseButtonEndsTheShowingButKeepsTheNotification) {
    publish("vantrel", "Disconnected.", NotificationType::info);
    view_->closeButton()->click();
    // Closing clears only showingNotification; lastNotification stays, so setting the flag again
    // later brings the same card back.
    EXPECT_FALSE(helper_->showingNotification.get());
    ASSERT_TRUE(helper_->lastNotification.get().has_value());
    EXPECT_EQ(helper_->lastNotification.get()->message, "Disconnected.");
    finishTransition();
    EXPECT_FALSE(cardOnScreen()) << "the card has left";
    helper_->showingNotification.set(true);
    finishTransition();
    EXPECT_TRUE(cardOnScreen()) << "the same card comes back";
    EXPECT_EQ(view_->messageLabel()->text(), "Disconnected.");
}

TEST_F(NotificationToastViewTest, ErrorShowsARedCrossBesideTheGreyCloseButton) {
    publish("vantrel", "Failed", NotificationType::error);
    // Both pictures are converted to ARGB32 so pixelColor reads the alpha the same way in each.
    const QImage icon = view_->iconLabel()->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage close = NotificationToastView::closePicture().convertToFormat(QImage::Format_ARGB32);
    // A point on the ring, and the centre where the cross is cut out of the disc.
    const QColor ring = icon.pixelColor(icon.width() / 2, icon.height() / 8);
    EXPECT_EQ(ring.rgb(), paletteColor(NotificationType::error).rgb());
    EXPECT_EQ(icon.pixelColor(icon.width() / 2, icon.height() / 2).alpha(), 0);
    const QColor closeRing = close.pixelColor(close.width() / 2, close.height() / 8);
    // Equal red and blue is taken as grey.
    EXPECT_EQ(closeRing.red(), closeRing.blue()) << "grey";
    EXPECT_LT(closeRing.alpha(), 255) << "a secondary, translucent tone";
    EXPECT_EQ(close.pixelColor(close.width() / 2, close.height() / 2).alpha(), 0);
}

}  // namespace
}  // namespace vlx::test
