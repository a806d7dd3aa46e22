#pragma once

#include <QFont>

namespace vlx {

// The faces the splash card and the toast draw with: the application's own family (Inter,
// falling back to DejaVu Sans) at a size in device-independent pixels.
class SplashFonts {
public:
    SplashFonts() = delete;

    static QFont regular(double size);
    static QFont light(double size);
    static QFont semibold(double size);
    static QFont bold(double size);
};

} // namespace vlx
