#pragma once

#include <QPainter>
#include <QRectF>
#include <QSize>

namespace vlx {

// Draws the switch of a settings row: a 40 x 20 rounded track (purple outline when off,
// blue fill when on) and a 12-point knob 4 points from the left edge (white, off) or the
// right edge (black, on), every length times the desktop's text scaling, so the switch
// keeps its size beside its label. The track changes at once; the knob slides and changes
// colour.
class WindowsSwitchToggleStyle {
public:
    struct Configuration {
        bool isOn = false;
        // Where the knob is on its way: 0 at the off place, 1 at the on place.
        double knobPosition = 0.0;
    };

    // At text scaling 1.
    static constexpr QSize baseSize{40, 20};
    static constexpr int knobDiameter = 12;
    static constexpr int animationMilliseconds = 200;

    // The track's size at the desktop's text scaling.
    static QSize size();

    // Draws the switch with its track's top-left corner at origin.
    void makeBody(QPainter& painter, QPointF origin, const Configuration& configuration) const;
};

}  // namespace vlx
