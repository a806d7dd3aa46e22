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
    static const QColor& windowsFieldBorder();      // edge of the text fields, the log and the buttons, 3:1 on the panel
    static const QColor& windowsErrorText();        // why an input was refused
    // The focus ring: a light line outside and a dark one inside it, so one of them stands
    // out against the panel and against every state of a control (a switch's light fill too).
    static const QColor& focusRingOuter();
    static const QColor& focusRingInner();
};

}  // namespace vlx
