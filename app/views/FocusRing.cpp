/*
 * Strokes two nested rounded outlines around a control's area: an outer ring in the focus colour
 * and a thinner dark line just inside it.
 */
#include "app/views/FocusRing.h"

#include <algorithm>

#include <QPainterPath>

#include "app/views/Color.h"

namespace vlx::FocusRing {

namespace {
constexpr int focusRingGap = 3;
constexpr double focusRingWidth = 2.0;
constexpr double innerRingWidth = 1.0;
}  // namespace

void paint(QPainter& painter, const QRect& around) {
    // Moving each edge out by 3 minus half the pen width (3 - 1 = 2) puts the stroke's centre 2 px
    // outside the control, so its outer edge reaches 3 px out.
    const QRectF ring = QRectF(around).adjusted(-focusRingGap + focusRingWidth / 2, -focusRingGap + focusRingWidth / 2,
                                                focusRingGap - focusRingWidth / 2, focusRingGap - focusRingWidth / 2);
    // Capped at half the height, so a short control gets round ends: a ring 12 high gets radius 6,
    // while a taller one stops at 8.
    const double radius = std::min(ring.height() / 2, 5.0 + focusRingGap);
    QPainterPath outline;
    outline.addRoundedRect(ring, radius, radius);
    painter.strokePath(outline, QPen(Color::focusRingOuter(), focusRingWidth));
    // The dark line inside keeps the ring apart from a light control, a switch that is on.
    const double inset = focusRingWidth / 2 + innerRingWidth / 2;
    const QRectF inner = ring.adjusted(inset, inset, -inset, -inset);
    const double innerRadius = std::max(0.0, radius - inset);
    QPainterPath innerOutline;
    innerOutline.addRoundedRect(inner, innerRadius, innerRadius);
    painter.strokePath(innerOutline, QPen(Color::focusRingInner(), innerRingWidth));
}

}  // namespace vlx::FocusRing
