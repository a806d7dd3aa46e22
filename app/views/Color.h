#pragma once

#include <QColor>

namespace vlx {

// The settings window's own colours, named by their role. Each is made once, on first
// use (safely from any thread), and never changes.
class Color {
public:
    Color() = delete;

    static const QColor& windowsBackground();  // the panel behind everything, 95 % opaque
    static const QColor& windowsHeaderBg();
    static const QColor& windowsTextPurple();  // titles, version line, outline of a switch that is off
    static const QColor& windowsButtonHover();
    static const QColor& windowsButtonPressed();
    static const QColor& windowsFieldBackground();  // white at 6 %
    static const QColor& windowsBorder();           // white at 9 %
    static const QColor& windowsToggleActive();     // fill of a switch that is on, text-field accent
};

}  // namespace vlx
