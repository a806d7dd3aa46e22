/*
 * Builds fonts that share one family list and differ only in weight, with the size rounded to
 * whole pixels.
 */
#include "app/views/SplashFonts.h"

#include <algorithm>

#include <QStringList>

namespace vlx {

namespace {

QFont face(double size, QFont::Weight weight) {
    QFont font;
    font.setFamilies(QStringList{QStringLiteral("Inter"), QStringLiteral("DejaVu Sans")});
    font.setWeight(weight);
    // Rounds half up and keeps at least one pixel: 13.5 gives 14, and 0.2 gives 1.
    font.setPixelSize(std::max(1, static_cast<int>(size + 0.5)));
    return font;
}

} // namespace

QFont SplashFonts::regular(double size) { return face(size, QFont::Normal); }

QFont SplashFonts::light(double size) { return face(size, QFont::Light); }

QFont SplashFonts::semibold(double size) { return face(size, QFont::DemiBold); }

QFont SplashFonts::bold(double size) { return face(size, QFont::Bold); }

} // namespace vlx
