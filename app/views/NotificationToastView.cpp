/*
 * Shows the helper's latest notification as a card that slides up from the view's bottom edge and
 * fades in. Observers on lastNotification and showingNotification call refresh, which fills the
 * icon, title and message. When the wanted visibility differs from shown_, refresh runs
 * transition_ from the current presence_ towards 1 or 0. Each animation step sets presence_ and
 * calls placeCard, which sizes the holder to the card's height, then offsets and fades it by
 * presence_. When the animation ends, the holder is hidden if shown_ is false. The shadow is
 * painted on the holder through an event filter.
 */
#include "app/views/NotificationToastView.h"

#include <cmath>

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QVBoxLayout>

#include "app/notifications/NotificationPicture.h"
#include "app/views/Font.h"
#include "app/views/QtChild.h"
#include "app/views/TextColor.h"

namespace vlx {

namespace {

// Logical side; the picture is rendered at twice this and drawn back at this size by pixmapAt.
constexpr int kIconSide = 24;
constexpr int kCloseSide = 18;
constexpr int kShadowRadius = 5;
constexpr int kShadowRingAlpha = 20;  // five rings make 33 % black at the card's edge

// A spring that settles in half a second without overshoot, scaled to end exactly at 1.
qreal springWithoutBounce(qreal progress) {
    constexpr qreal turn = 2 * M_PI;  // angular frequency times the duration
    auto position = [](qreal p) { return 1 - (1 + turn * p) * std::exp(-turn * p); };
    // position is 0 at the start and never falls (its slope is turn²·p·e^(−turn·p)), and
    // position(1) is about 0.986. Dividing by it lifts the end to exactly 1 without any value
    // passing 1; halfway through the curve stands at about 0.83.
    return position(progress) / position(1.0);
}

QColor secondaryForeground() { return QColor(255, 255, 255, 140); }

QPixmap pixmapAt(const QImage& image, int side) {
    QPixmap pixmap = QPixmap::fromImage(image);
    // A 48-pixel image at side 24 gets ratio 2, so it is laid out 24 logical pixels wide and keeps
    // full detail on a 2× screen.
    pixmap.setDevicePixelRatio(static_cast<qreal>(image.width()) / side);
    return pixmap;
}

}  // namespace

NotificationToastView::NotificationToastView(std::shared_ptr<NotificationHelper> notificationHelper, QWidget* parent)
    : QWidget(parent), notificationHelper_(std::move(notificationHelper)) {
    // The widgets exist before the observers below can call refresh, and the final refresh sets
    // the starting state.
    buildCard();
    QEasingCurve spring;
    spring.setCustomType(&springWithoutBounce);
    transition_.setEasingCurve(spring);
    transition_.setDuration(transitionMs);
    connect(&transition_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        presence_ = value.toDouble();
        placeCard();
    });
    // After a leaving transition this hides the holder; after an arriving one it stays visible.
    connect(&transition_, &QVariantAnimation::finished, this, [this] { holder_->setVisible(shown_); });

    cancellables_.push_back(notificationHelper_->lastNotification.observe([this](const auto&) { refresh(); }));
    cancellables_.push_back(notificationHelper_->showingNotification.observe([this](const bool&) { refresh(); }));
    refresh();
}

// Emptied first, before transition_ and the helper pointer are destroyed.
NotificationToastView::~NotificationToastView() { cancellables_.clear(); }

QImage NotificationToastView::iconPicture(NotificationType type) {
    return NotificationPicture::renderMonochrome(type, 2 * kIconSide, paletteColor(type));
}

QImage NotificationToastView::closePicture() {
    // The close mark reuses the error kind's picture, tinted with the dim secondary foreground.
    return NotificationPicture::renderMonochrome(NotificationType::error, 2 * kCloseSide, secondaryForeground());
}

void NotificationToastView::buildCard() {
    holder_ = makeChild<QWidget>(this);
    // placeCard casts graphicsEffect() to this type, so it must stay the holder's only effect.
    holder_->setGraphicsEffect(makeChild<QGraphicsOpacityEffect>(holder_));
    auto* margin = makeChild<QVBoxLayout>(holder_);
    // The padding around the card leaves room for the shadow rings, which reach five pixels beyond
    // it.
    margin->setContentsMargins(padding, padding, padding, padding);

    // The card is its blurred background, with the contents on top.
    card_ = makeChild<VisualEffectView>(cornerRadius, holder_);
    margin->addWidget(card_);
    // The shadow is drawn under the card by hand: the holder's fade is already an effect,
    // and effects do not nest.
    holder_->installEventFilter(this);

    auto* row = makeChild<QHBoxLayout>(card_);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(12);
    icon_ = makeChild<QLabel>(card_);
    icon_->setFixedSize(kIconSide, kIconSide);
    row->addWidget(icon_, 0, Qt::AlignVCenter);

    auto* texts = makeChild<QVBoxLayout>();  // owned by the row once added
    texts->setSpacing(4);
    title_ = makeChild<QLabel>(card_);
    title_->setFont(Font::vlxFontBold(13, std::nullopt));
    setTextColor(title_, Qt::white);
    message_ = makeChild<LineLimitedLabel>(2, Qt::AlignLeft, card_);
    message_->setFont(Font::vlxFontRegular(11, std::nullopt));
    setTextColor(message_, Qt::white);
    texts->addWidget(title_);
    texts->addWidget(message_);
    row->addLayout(texts, 1);

    close_ = makeChild<QToolButton>(card_);
    close_->setAutoRaise(true);
    close_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
    close_->setIcon(QIcon(pixmapAt(closePicture(), kCloseSide)));
    close_->setIconSize(QSize(kCloseSide, kCloseSide));
    close_->setCursor(Qt::PointingHandCursor);
    // The helper's observer then calls refresh, which starts the leaving transition.
    connect(close_, &QToolButton::clicked, this, [this] { notificationHelper_->showingNotification.set(false); });
    row->addWidget(close_, 0, Qt::AlignVCenter);

    holder_->hide();
}

void NotificationToastView::refresh() {
    const auto notification = notificationHelper_->lastNotification.get();
    const bool show = notificationHelper_->showingNotification.get() && notification.has_value();
    // The labels are filled even when hiding, so a leaving card keeps its text while it fades.
    if (notification) {
        icon_->setPixmap(pixmapAt(iconPicture(notification->type), kIconSide));
        title_->setText(QString::fromStdString(notification->title));
        // An empty title is hidden, so the message moves up instead of leaving a blank line.
        title_->setVisible(!notification->title.empty());
        message_->setText(QString::fromStdString(notification->message));
    }
    // Visibility is unchanged, but new text may change the card's height, so only re-place it.
    if (show == shown_) {
        placeCard();
        return;
    }
    shown_ = show;
    // Shown before either transition, so a leaving card stays visible while it moves out.
    holder_->show();
    transition_.stop();
    // Starting from presence_ lets a reversal at 0.4 continue from 0.4 without a jump; the full
    // duration still applies.
    transition_.setStartValue(presence_);
    transition_.setEndValue(show ? 1.0 : 0.0);
    transition_.start();
}

void NotificationToastView::placeCard() {
    const int cardWidth = std::max(0, width() - 2 * padding);
    QLayout* row = card_->layout();
    // Height for the actual width, so a wrapped two-line message is measured as two lines.
    const int cardHeight = row->hasHeightForWidth() ? row->heightForWidth(cardWidth) : row->sizeHint().height();
    const int holderHeight = cardHeight + 2 * padding;
    // In place the card sits on the bottom edge; gone, it lies just below it.
    const int y = height() - holderHeight + static_cast<int>(std::lround((1.0 - presence_) * holderHeight));
    holder_->setGeometry(0, y, width(), holderHeight);
    // Safe only because buildCard installed exactly this effect.
    static_cast<QGraphicsOpacityEffect*>(holder_->graphicsEffect())->setOpacity(presence_);
}

bool NotificationToastView::eventFilter(QObject* watched, QEvent* event) {
    // QWidget::eventFilter returns false, so the holder's own painting and then its children
    // follow, leaving the card on top of the shadow.
    if (watched == holder_ && event->type() == QEvent::Paint) paintShadow();
    return QWidget::eventFilter(watched, event);
}

void NotificationToastView::paintShadow() {
    // Black at a third of full strength at the card's edge, fading out over the shadow's
    // radius: each ring outside the card adds a little of it.
    QPainter painter(holder_);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF card = card_->geometry();
    // The rings overlap towards the card: at its edge all five cover, 1 − (1 − 20/255)^5 ≈ 0.33
    // black; five pixels out only one ring covers, about 8 %.
    for (int ring = kShadowRadius; ring >= 1; --ring) {
        QPainterPath shape;
        // The corner radius grows with the ring, so each outline stays parallel to the card's
        // rounded edge.
        shape.addRoundedRect(card.adjusted(-ring, -ring, ring, ring), cornerRadius + ring, cornerRadius + ring);
        painter.fillPath(shape, QColor(0, 0, 0, kShadowRingAlpha));
    }
}

void NotificationToastView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Keeps the card on the bottom edge and at the view's width as the view resizes.
    placeCard();
}

}  // namespace vlx
