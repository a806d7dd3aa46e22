/*
 * Draws the spinner and keeps it turning: a timer, running only between show and hide, advances
 * step_ round the spokes and asks for a repaint. paintEvent then draws every spoke, fading each by
 * how many steps it trails the current one.
 */
#include "app/views/ActivitySpinner.h"

#include <QPainter>

namespace vlx {

ActivitySpinner::ActivitySpinner(int diameter, QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setFixedSize(diameter, diameter);
    timer_.setInterval(stepIntervalMs);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps at spokes, so step_ stays in 0..11.
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void ActivitySpinner::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QPen pen(color_, side * 0.09, Qt::SolidLine, Qt::RoundCap);
    for (int i = 0; i < spokes; ++i) {
        // The spoke at the current step is brightest; those behind it fade out.
        const int age = (step_ - i + spokes) % spokes;
        QColor spoke = color_;
        // Age 0 keeps the colour's full alpha; age 11, the oldest, keeps 1 - 0.75 = 0.25 of it, so
        // the trail never fully vanishes.
        spoke.setAlphaF(static_cast<float>(color_.alphaF() * (1.0 - 0.75 * age / (spokes - 1))));
        pen.setColor(spoke);
        painter.setPen(pen);
        painter.save();
        painter.rotate(360.0 * i / spokes);
        // Before rotation each spoke points straight up, running from a quarter to 0.45 of the
        // side out from the centre.
        painter.drawLine(QPointF(0, -side * 0.25), QPointF(0, -side * 0.45));
        painter.restore();
    }
}

void ActivitySpinner::showEvent(QShowEvent* event) {
    timer_.start();
    QWidget::showEvent(event);
}

void ActivitySpinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

}  // namespace vlx
