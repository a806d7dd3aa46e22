/*
 * Makes each role colour once, as a function-local static built from sRGB components in 0..1, and
 * hands out a reference to it. windowsFieldBorder has no value of its own and returns
 * windowsTextPurple's object.
 */
#include "app/views/Color.h"

namespace vlx {

namespace {

// Components are given as doubles and narrowed to float for fromRgbF; the opacity defaults to
// fully opaque.
QColor srgb(double red, double green, double blue, double opacity = 1.0) {
    return QColor::fromRgbF(static_cast<float>(red), static_cast<float>(green), static_cast<float>(blue),
                            static_cast<float>(opacity));
}

}  // namespace

const QColor& Color::windowsBackground() {
    static const QColor color = srgb(0.18, 0.129, 0.329, 0.95);
    return color;
}

const QColor& Color::windowsHeaderBg() {
    static const QColor color = srgb(0.165, 0.106, 0.392);
    return color;
}

const QColor& Color::windowsTextPurple() {
    static const QColor color = srgb(0.592, 0.51, 0.945);
    return color;
}

const QColor& Color::windowsButtonHover() {
    static const QColor color = srgb(0.373, 0.31, 0.631);
    return color;
}

const QColor& Color::windowsButtonPressed() {
    static const QColor color = srgb(0.255, 0.196, 0.502);
    return color;
}

const QColor& Color::windowsFieldBackground() {
    // White at low alpha, so the field tints whatever lies behind it rather than hiding it.
    static const QColor color = srgb(1, 1, 1, 0.06);
    return color;
}

const QColor& Color::windowsBorder() {
    static const QColor color = srgb(1, 1, 1, 0.09);
    return color;
}

const QColor& Color::windowsToggleActive() {
    static const QColor color = srgb(0.376, 0.804, 1.0);
    return color;
}

// The same object, so the two can never drift apart.
const QColor& Color::windowsFieldBorder() { return windowsTextPurple(); }

const QColor& Color::windowsErrorText() {
    static const QColor color = srgb(1.0, 0.62, 0.62);
    return color;
}

const QColor& Color::focusRingOuter() {
    static const QColor color = srgb(1, 1, 1);
    return color;
}

const QColor& Color::focusRingInner() {
    static const QColor color = srgb(0.05, 0.03, 0.12);
    return color;
}

}  // namespace vlx
