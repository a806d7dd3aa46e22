/*
 * Computes where two windows go so the second stands beside the first inside a screen area: right
 * of it, else left, else the pair centred, else overlapping.
 */
#include "app/views/SideBySide.h"

#include <algorithm>

namespace vlx {

int SideBySide::within(int start, int length, int low, int room) {
    // Pulls start back so the span ends inside the area, but never below low: start 900, length
    // 300, low 0, room 1000 gives 700.
    return std::max(low, std::min(start, low + room - length));
}

SideBySide SideBySide::place(const QRect& first, const QSize& second, const QRect& area, int gap) {
    SideBySide placed{first.topLeft(), {}};
    placed.second.setY(within(first.top(), second.height(), area.top(), area.height()));
    const int areaEnd = area.left() + area.width();
    if (first.left() + first.width() + gap + second.width() <= areaEnd) {
        placed.second.setX(first.left() + first.width() + gap);
    } else if (first.left() - gap - second.width() >= area.left()) {
        placed.second.setX(first.left() - gap - second.width());
    } else if (first.width() + gap + second.width() <= area.width()) {
        // Both fit next to each other once the first moves aside: the pair is centred.
        const int start = area.left() + (area.width() - first.width() - gap - second.width()) / 2;
        placed.first.setX(start);
        placed.second.setX(start + first.width() + gap);
    } else {
        placed.first.setX(area.left());
        // Too narrow for both: the first is pinned left and the second ends at the right edge,
        // covering only the first's far end.
        placed.second.setX(std::max(area.left(), areaEnd - second.width()));
    }
    return placed;
}

}  // namespace vlx
