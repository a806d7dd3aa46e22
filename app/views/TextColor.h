#pragma once

#include <QColor>
#include <QWidget>

namespace vlx {

// Draws the widget's text (labels and editable text alike) in color.
void setTextColor(QWidget* widget, const QColor& color);

}  // namespace vlx
