/*
 * Fills the whole widget with a single tinted rounded rectangle; nothing behind the window is
 * blurred.
 */
#include "app/views/VisualEffectView.h"

#include <QPainter>
#include <QPainterPath>

namespace vlx {

VisualEffectView::VisualEffectView(qreal cornerRadius, QWidget* parent)
    : QWidget(parent), cornerRadius_(cornerRadius) {}

// Dark grey with alpha 217 of 255, about 85% opaque, so the content behind shows faintly.
QColor VisualEffectView::hudWindowColor() { return QColor(30, 30, 32, 217); }

void VisualEffectView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    painter.fillPath(shape, hudWindowColor());
}

}  // namespace vlx
