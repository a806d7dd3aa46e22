#pragma once

#include <QBoxLayout>
#include <QColor>
#include <QString>
#include <QWidget>

namespace vlx {

// Small pieces of the settings panel's look, shared by its parts.
namespace PanelStyle {

// The default spacing of the stacks whose spacing the layout leaves open.
constexpr int defaultSpacing = 8;

// The colour as a style-sheet value.
QString css(const QColor& color);
// A layout of owner without margins.
QBoxLayout* stack(QBoxLayout::Direction direction, QWidget* owner, int spacing);

}  // namespace PanelStyle

}  // namespace vlx
