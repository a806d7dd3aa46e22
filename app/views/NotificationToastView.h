#pragma once

#include <memory>
#include <vector>

#include <QLabel>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWidget>

#include "app/notifications/NotificationHelper.h"
#include "app/state/Cancellable.h"
#include "app/views/LineLimitedLabel.h"
#include "app/views/VisualEffectView.h"

namespace vlx {

// An in-window toast for the latest notification: while the helper shows one, a blurred
// rounded card at the bottom of the view with the kind's icon, the title, the message (at
// most two lines) and a close button. The card slides in from the bottom edge and fades in;
// it leaves the same way. The view keeps no state: it follows the helper.
class NotificationToastView : public QWidget {
public:
    static constexpr int padding = 16;
    static constexpr int cornerRadius = 12;
    static constexpr int transitionMs = 500;

    explicit NotificationToastView(std::shared_ptr<NotificationHelper> notificationHelper, QWidget* parent = nullptr);
    ~NotificationToastView() override;

    // Whether the card is (or is becoming) shown.
    bool isCardShown() const { return shown_; }
    VisualEffectView* card() const { return card_; }
    QLabel* iconLabel() const { return icon_; }
    QLabel* titleLabel() const { return title_; }
    LineLimitedLabel* messageLabel() const { return message_; }
    QToolButton* closeButton() const { return close_; }
    QVariantAnimation& transition() { return transition_; }

    // The icon's and the close button's pictures.
    static QImage iconPicture(NotificationType type);
    static QImage closePicture();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintShadow();
    void buildCard();
    void refresh();
    void placeCard();

    const std::shared_ptr<NotificationHelper> notificationHelper_;
    QWidget* holder_ = nullptr;  // the card with its margin; slides and fades
    VisualEffectView* card_ = nullptr;
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    LineLimitedLabel* message_ = nullptr;
    QToolButton* close_ = nullptr;
    QVariantAnimation transition_;
    double presence_ = 0.0;  // 0 gone below the bottom edge and transparent, 1 in place
    bool shown_ = false;
    std::vector<Cancellable> cancellables_;
};

}  // namespace vlx
