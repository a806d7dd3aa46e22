/*
 * Turns a colour into a style-sheet rgba() value and makes margin-free box layouts for the panel's
 * parts.
 */
#include "app/views/PanelStyle.h"

#include "app/views/QtChild.h"

namespace vlx::PanelStyle {

QString css(const QColor& color) {
    // Alpha becomes a fraction with three decimals; for example, 128 becomes 0.502.
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF(), 0, 'f', 3);
}

QBoxLayout* stack(QBoxLayout::Direction direction, QWidget* owner, int spacing) {
    auto* layout = makeChild<QBoxLayout>(direction, owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

}  // namespace vlx::PanelStyle
