#include "app/views/WindowsSwitchToggleStyle.h"

#include <algorithm>

#include <QPainterPath>

#include "app/views/Color.h"

namespace vlx {

namespace {

constexpr double trackRadius = 10.0;
constexpr double knobTravel = 10.0;  // from the centre, either way

QColor blend(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

}  // namespace

void WindowsSwitchToggleStyle::makeBody(QPainter& painter, QPointF origin, const Configuration& configuration) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(origin, QSizeF(size));
    if (configuration.isOn) {
        QPainterPath fill;
        fill.addRoundedRect(track, trackRadius, trackRadius);
        painter.fillPath(fill, Color::windowsToggleActive());
    } else {
        // A 1-point line centred on the edge would fall half outside the track.
        QPainterPath outline;
        outline.addRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), trackRadius - 0.5, trackRadius - 0.5);
        painter.strokePath(outline, QPen(Color::windowsTextPurple(), 1.0));
    }
    const double t = std::clamp(configuration.knobPosition, 0.0, 1.0);
    const QPointF centre = track.center() + QPointF(-knobTravel + 2 * knobTravel * t, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(Qt::white, Qt::black, t));
    painter.drawEllipse(centre, knobDiameter / 2.0, knobDiameter / 2.0);
    painter.restore();
}

}  // namespace vlx
