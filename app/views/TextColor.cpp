/*
 * Sets both the window-text and editable-text palette roles to one colour, leaving the widget's
 * other roles unchanged.
 */
#include "app/views/TextColor.h"

#include <QPalette>

namespace vlx {

void setTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

}  // namespace vlx
