#include "app/views/WindowsToggle.h"

#include <QAccessible>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QToolTip>

#include "app/views/Color.h"
#include "app/views/Font.h"
#include "app/views/LocalizedText.h"
#include "app/views/QtChild.h"
#include "app/views/WindowsToggleAccessible.h"
#include "app/views/WrappedText.h"

namespace vlx {

namespace {

constexpr int badgeSide = 16;

QString badgeStyleSheet() {
    // An opaque grey of white level 0.616. The help text's tooltip takes the window's dark
    // colours: the toolkit would otherwise draw it in its own light ones.
    return QStringLiteral(
               "QLabel { background-color: rgb(157, 157, 157); color: black; border-radius: %1px; }"
               "QToolTip { background-color: %2; color: white; border: 1px solid %3; padding: 2px; }")
        .arg(Font::scaled(badgeSide) / 2)
        .arg(Color::windowsHeaderBg().name(), Color::windowsTextPurple().name());
}

}  // namespace

WindowsToggle::WindowsToggle(const QString& text, Binding<bool> isOn, const QString& tooltip, QWidget* parent)
    : QWidget(parent),
      isOn_(std::move(isOn)),
      switchSpace_(makeChild<QWidget>(this)),
      label_(makeChild<QLabel>(this)),
      badge_(makeChild<QLabel>(this)) {
    auto* layout = makeChild<QHBoxLayout>(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Font::scaled(8));

    switchSpace_->setFixedSize(WindowsSwitchToggleStyle::size());
    switchSpace_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(switchSpace_);

    label_->setFont(Font::vlxFontRegular(14, std::nullopt));
    QPalette palette = label_->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label_->setPalette(palette);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(label_);

    // The badge takes the pointer (for its tooltip) but passes clicks on to the row.
    badge_->setFixedSize(Font::scaled(badgeSide), Font::scaled(badgeSide));
    badge_->setAlignment(Qt::AlignCenter);
    badge_->setFont(Font::vlxFontBlack(12, std::nullopt));
    badge_->setStyleSheet(badgeStyleSheet());
    badge_->setTextInteractionFlags(Qt::NoTextInteraction);
    // Reached with Tab, so the help is not for the mouse alone.
    badge_->setFocusPolicy(Qt::TabFocus);
    badge_->installEventFilter(this);
    layout->addWidget(badge_);
    layout->addStretch(1);

    animation_.setDuration(WindowsSwitchToggleStyle::animationMilliseconds);
    animation_.setEasingCurve(QEasingCurve::InOutQuad);
    QObject::connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        knobPosition_ = value.toDouble();
        update(switchRect());
    });

    WindowsToggleAccessible::installFactory();
    // Reached with Tab, not by a click: a click leaves no focus ring behind.
    setFocusPolicy(Qt::TabFocus);

    shownOn_ = isOn_.get();
    knobPosition_ = shownOn_ ? 1.0 : 0.0;
    refresh(text, tooltip);
}

QRect WindowsToggle::switchRect() const { return switchSpace_->geometry(); }

void WindowsToggle::refresh(const QString& text, const QString& tooltip) {
    label_->setText(text);
    badge_->setText(localizedText("i"));
    badge_->setToolTip(wrappedText(tooltip, QToolTip::font(), toolTipWidth()));
    badge_->setVisible(!tooltip.isEmpty());
    // Screen readers hear the help as the switch's description, and the badge by what it offers.
    badge_->setAccessibleName(localizedText("MoreAbout") + QStringLiteral(" ") + text);
    badge_->setAccessibleDescription(tooltip);
    setAccessibleName(text);
    setAccessibleDescription(tooltip);
    refresh();
}

void WindowsToggle::refresh() { showValue(isOn_.get()); }

void WindowsToggle::showValue(bool on) {
    if (on == shownOn_) return;
    shownOn_ = on;
    QAccessible::State changed;
    changed.checked = true;
    QAccessibleStateChangeEvent event(this, changed);
    QAccessible::updateAccessibility(&event);
    const double target = on ? 1.0 : 0.0;
    animation_.stop();
    if (!isVisible()) {
        // Nothing to watch: the knob goes straight to its place.
        knobPosition_ = target;
    } else {
        animation_.setStartValue(knobPosition_);
        animation_.setEndValue(target);
        animation_.start();
    }
    update();
}

void WindowsToggle::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    style_.makeBody(painter, switchRect().topLeft(), {shownOn_, knobPosition_});
}

void WindowsToggle::mousePressEvent(QMouseEvent* event) {
    pressed_ = event->button() == Qt::LeftButton;
    event->accept();
}

void WindowsToggle::mouseReleaseEvent(QMouseEvent* event) {
    const bool click = pressed_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    pressed_ = false;
    event->accept();
    if (click) toggle();
}

void WindowsToggle::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
        event->accept();
        if (!event->isAutoRepeat()) toggle();
        return;
    }
    QWidget::keyPressEvent(event);
}

int WindowsToggle::toolTipWidth() { return Font::scaled(320); }

bool WindowsToggle::eventFilter(QObject* watched, QEvent* event) {
    if (watched == badge_) {
        if (event->type() == QEvent::KeyPress) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Space || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                showHelp();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            QToolTip::hideText();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void WindowsToggle::showHelp() {
    QToolTip::showText(badge_->mapToGlobal(QPoint(0, badge_->height() + 2)), badge_->toolTip(), badge_);
}

void WindowsToggle::toggle() {
    // The owner of the value decides what to store; the row shows what it reads back.
    isOn_.set(!isOn_.get());
    refresh();
}

}  // namespace vlx
