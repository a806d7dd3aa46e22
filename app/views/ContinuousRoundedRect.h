#pragma once

#include <QPainterPath>
#include <QRectF>

namespace vlx {

// A rounded rectangle with continuous corners: the curve starts further along each edge
// and eases into the turn, so no kink shows where a straight edge meets a circular arc.
class ContinuousRoundedRect {
public:
    ContinuousRoundedRect() = delete;

    // The outline of rect with corners of the given radius; the radius shrinks when the
    // rectangle is too small to hold the corner curves.
    static QPainterPath path(const QRectF& rect, qreal radius);
};

}  // namespace vlx
