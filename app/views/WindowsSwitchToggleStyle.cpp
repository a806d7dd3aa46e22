/*
 * Draws one frame of the settings switch at the scaled size: a rounded track that is filled or
 * outlined depending on state, and a knob whose place and shade follow knobPosition. The caller
 * animates knobPosition. save and restore leave the painter's state as it was found.
 */
#include "app/views/WindowsSwitchToggleStyle.h"

#include <algorithm>

#include <QPainterPath>

#include "app/views/Color.h"
#include "app/views/Font.h"

namespace vlx {

namespace {

constexpr double trackRadius = 10.0;
constexpr double knobTravel = 10.0;  // from the centre, either way

// Mixes each RGB channel linearly: t of 0 gives from, 1 gives to, and 0.5 gives mid-grey between
// white and black. Alpha is not carried over, so the result is opaque.
QColor blend(const QColor& from, const QColor& to, double t) {
    return QColor::fromRgbF(static_cast<float>(from.redF() + (to.redF() - from.redF()) * t),
                            static_cast<float>(from.greenF() + (to.greenF() - from.greenF()) * t),
                            static_cast<float>(from.blueF() + (to.blueF() - from.blueF()) * t));
}

}  // namespace

QSize WindowsSwitchToggleStyle::size() { return {Font::scaled(baseSize.width()), Font::scaled(baseSize.height())}; }

void WindowsSwitchToggleStyle::makeBody(QPainter& painter, QPointF origin, const Configuration& configuration) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(origin, QSizeF(size()));
    // The track's own scale, so its rounding and the knob fit its whole-pixel size exactly.
    const double scale = track.height() / baseSize.height();
    const double radius = trackRadius * scale;
    if (configuration.isOn) {
        QPainterPath fill;
        fill.addRoundedRect(track, radius, radius);
        painter.fillPath(fill, Color::windowsToggleActive());
    } else {
        // A 1-point line centred on the edge would fall half outside the track.
        QPainterPath outline;
        outline.addRoundedRect(track.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        painter.strokePath(outline, QPen(Color::windowsTextPurple(), 1.0));
    }
    const double t = std::clamp(configuration.knobPosition, 0.0, 1.0);
    const double travel = knobTravel * scale;
    // At scale 1 on a 40-wide track, t of 0 puts the knob's centre at 20 − 10 = 10. Its 6-point
    // radius then leaves 4 points from the left edge, and t of 1 mirrors this on the right.
    const QPointF centre = track.center() + QPointF(-travel + 2 * travel * t, 0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(blend(Qt::white, Qt::black, t));
    const double knobRadius = knobDiameter * scale / 2.0;
    painter.drawEllipse(centre, knobRadius, knobRadius);
    painter.restore();
}

}  // namespace vlx
