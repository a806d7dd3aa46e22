#include "app/views/WindowsStyleButton.h"

#include <cmath>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include "app/views/Color.h"
#include "app/views/Font.h"

namespace vlx {

namespace {

constexpr double cornerRadius = 5.0;

QColor whiteAt(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

}  // namespace

WindowsStyleButton::WindowsStyleButton(const QString& title, double width, std::function<void()> action,
                                       QWidget* parent)
    : QAbstractButton(parent), action_(std::move(action)) {
    setFixedSize(Font::scaled(width), Font::scaled(height));
    setFont(Font::vlxFontBold(14, std::nullopt));
    // Reached with Tab, not by a click: a click leaves no focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setText(title);
    setAccessibleName(title);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (action_) action_();
    });
}

void WindowsStyleButton::setTitle(const QString& title) {
    if (text() != title) setText(title);
    if (accessibleName() != title) setAccessibleName(title);
}

void WindowsStyleButton::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(box, cornerRadius, cornerRadius);
    const QColor fill = isPressed_ || isDown() ? Color::windowsButtonPressed()
                        : isHovered_           ? Color::windowsButtonHover()
                                               : whiteAt(0.03);
    painter.fillPath(shape, fill);
    // The outline tells the button from the panel, as the fields' edge does; the faint fill
    // alone would hardly.
    painter.strokePath(shape, QPen(Color::windowsFieldBorder(), 1.0));
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

void WindowsStyleButton::enterEvent(QEnterEvent* event) {
    isHovered_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowsStyleButton::leaveEvent(QEvent* event) {
    isHovered_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowsStyleButton::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        isPressed_ = true;
        update();
    }
    QAbstractButton::mousePressEvent(event);
}

void WindowsStyleButton::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        // Cleared before the click runs its action, which may close the window.
        isPressed_ = false;
        isHovered_ = rect().contains(event->position().toPoint());
        update();
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void WindowsStyleButton::keyPressEvent(QKeyEvent* event) {
    // Space is the toolkit's own (down on press, click on release); Return clicks at once.
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && !event->isAutoRepeat() && (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        event->accept();
        click();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

}  // namespace vlx
