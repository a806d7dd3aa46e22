#pragma once

#include <QPainter>
#include <QRect>

namespace vlx {

// The ring that shows which control of the settings panel has the keyboard focus.
namespace FocusRing {

// Strokes the ring a few pixels outside around (the control's area, in painter coordinates).
void paint(QPainter& painter, const QRect& around);

}  // namespace FocusRing

}  // namespace vlx
