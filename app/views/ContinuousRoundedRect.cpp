#include "app/views/ContinuousRoundedRect.h"

#include <algorithm>
#include <array>

namespace vlx {

namespace {

// How far along each edge a corner's curve begins, in radii.
constexpr qreal kReach = 1.52866483;

// One corner from the end of one edge to the start of the next, in radii measured from
// the corner along the edge it leaves (u) and the edge it joins (v).
struct CornerPoint {
    qreal u;
    qreal v;
};
// Line end, then three cubic segments (two control points and an end point each) with a
// short line between the first two.
constexpr std::array<CornerPoint, 3> kFirstCurve{{{1.08849323, 0.0}, {0.86840689, 0.0}, {0.66993427, 0.06549600}}};
constexpr CornerPoint kJoin{0.63149399, 0.07491100};
constexpr std::array<CornerPoint, 3> kMiddleCurve{
    {{0.37282392, 0.16905899}, {0.16906013, 0.37282401}, {0.07491176, 0.63149399}}};
constexpr std::array<CornerPoint, 3> kLastCurve{{{0.0, 0.86840701}, {0.0, 1.08849299}, {0.0, kReach}}};

}  // namespace

QPainterPath ContinuousRoundedRect::path(const QRectF& rect, qreal radius) {
    QPainterPath outline;
    const qreal r = std::clamp(radius, qreal(0), std::min(rect.width(), rect.height()) / 2 / kReach);
    if (r <= 0) {
        outline.addRect(rect);
        return outline;
    }

    // Each corner: its point, the direction back along the edge the path arrives on (u)
    // and the direction along the edge it leaves on (v), clockwise from the top left.
    struct Corner {
        QPointF at;
        QPointF u;
        QPointF v;
    };
    const std::array<Corner, 4> corners{{
        {rect.topRight(), {-1, 0}, {0, 1}},
        {rect.bottomRight(), {0, -1}, {-1, 0}},
        {rect.bottomLeft(), {1, 0}, {0, -1}},
        {rect.topLeft(), {0, 1}, {1, 0}},
    }};
    auto point = [r](const Corner& c, CornerPoint p) { return c.at + c.u * (p.u * r) + c.v * (p.v * r); };

    outline.moveTo(rect.left() + kReach * r, rect.top());
    for (const Corner& c : corners) {
        outline.lineTo(point(c, {kReach, 0}));
        outline.cubicTo(point(c, kFirstCurve[0]), point(c, kFirstCurve[1]), point(c, kFirstCurve[2]));
        outline.lineTo(point(c, kJoin));
        outline.cubicTo(point(c, kMiddleCurve[0]), point(c, kMiddleCurve[1]), point(c, kMiddleCurve[2]));
        outline.cubicTo(point(c, kLastCurve[0]), point(c, kLastCurve[1]), point(c, kLastCurve[2]));
    }
    outline.closeSubpath();
    return outline;
}

}  // namespace vlx
