#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

namespace vlx {

// Where a second window goes so that it stands beside a first one, not over it, both
// inside the screen's free area: right of the first, else left of it, else the first moves
// aside so that both fit next to each other. Where the area is too narrow for both, the
// second covers the far end of the first, never its start, where its labels are.
struct SideBySide {
    QPoint first;   // the first window's top-left; unchanged where the second fits beside it
    QPoint second;  // the second window's top-left

    // first: the first window's frame; second: the second window's frame size; gap: the
    // room kept between them.
    static SideBySide place(const QRect& first, const QSize& second, const QRect& area, int gap);
    // The start of a length placed within [low, low + room), or low where it does not fit.
    static int within(int start, int length, int low, int room);
};

}  // namespace vlx
