/*
 * Builds the application's QFonts from a face and a size, either from the bundled Inter and DejaVu
 * Sans families at the face's weight or from the face's own font name. All sizes and layout
 * lengths go through the shared textScale. The faces table maps each face to its name and weight,
 * in both directions. The first system-family request registers the bundle's font files once per
 * process. preferredFamily and textScale are atomics that are read afresh on every call.
 */
#include "app/views/Font.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <mutex>

#include <QFontDatabase>
#include <QString>
#include <QStringList>

#include "platform/session/AppDirectoryBundle.h"

namespace vlx {

namespace {

struct Face {
    Font::MullerFont face;
    std::string_view name;
    QFont::Weight weight;
};

constexpr std::array<Face, 4> faces{{
    {Font::MullerFont::regular, "Muller-Regular", QFont::Normal},
    {Font::MullerFont::black, "Muller-Black", QFont::Black},
    {Font::MullerFont::bold, "MullerBold", QFont::Bold},
    {Font::MullerFont::light, "Muller-Light", QFont::Light},
}};

// Falls back to the regular entry; this is reached only for a face that the table lacks.
const Face& faceOf(Font::MullerFont face) {
    for (const auto& entry : faces)
        if (entry.face == face) return entry;
    return faces[0];
}

}  // namespace

std::atomic<Font::VLXFontFamily> Font::VLXFontConfiguration::preferredFamily{Font::VLXFontFamily::system};

std::atomic<double> Font::VLXFontConfiguration::textScale{1.0};

// Rounds to the nearest whole number: a length of 10 at scale 1.25 gives 12.5, which becomes 13.
int Font::scaled(double length) {
    return static_cast<int>(std::lround(length * VLXFontConfiguration::textScale.load()));
}

QFont Font::scaled(const QFont& base) {
    const double factor = VLXFontConfiguration::textScale.load();
    QFont font = base;
    // A font set in pixels reports no point size and so takes the pixel branch; a font with
    // neither size comes back unchanged.
    if (base.pointSizeF() > 0) {
        font.setPointSizeF(base.pointSizeF() * factor);
    } else if (base.pixelSize() > 0) {
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(base.pixelSize() * factor))));
    }
    return font;
}

std::string_view Font::rawValue(MullerFont face) { return faceOf(face).name; }

// The comparison is exact, byte for byte, so "muller-black" finds nothing.
std::optional<Font::MullerFont> Font::mullerFontFromRaw(std::string_view name) {
    for (const auto& entry : faces)
        if (entry.name == name) return entry.face;
    return std::nullopt;
}

QFont::Weight Font::systemWeight(MullerFont face) { return faceOf(face).weight; }

void Font::registerBundledFonts() {
    static std::once_flag once;
    std::call_once(once, [] {
        const std::filesystem::path folder =
            std::filesystem::path(platform::AppDirectoryBundle::main()->resourcesPath()) / "fonts";
        // With the error_code form, a missing fonts folder yields an empty loop instead of an
        // exception.
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
            const auto extension = entry.path().extension();
            // Only .otf and .ttf files are added; any other file in the folder is skipped.
            if (extension != ".otf" && extension != ".ttf") continue;
            QFontDatabase::addApplicationFont(QString::fromStdString(entry.path().string()));
        }
    });
}

QFont Font::vlxFont(MullerFont face, double size, std::optional<VLXFontFamily> family) {
    const VLXFontFamily chosen = family.value_or(VLXFontConfiguration::preferredFamily.load());
    QFont font;
    if (chosen == VLXFontFamily::system) {
        // Registration has to come first, so that Inter can be found when the families are set.
        registerBundledFonts();
        font.setFamilies({QString::fromLatin1(bundledFamily), QString::fromLatin1(fallbackFamily)});
        font.setWeight(systemWeight(face));
    } else {
        // No weight is set here: the face is chosen by its name alone.
        font.setFamilies({QString::fromUtf8(rawValue(face).data(), static_cast<qsizetype>(rawValue(face).size()))});
    }
    // Adding 0.5 before truncating rounds the size: 13 at scale 1.25 gives 16.25 + 0.5, which is
    // 16; the size never drops below 1.
    font.setPixelSize(std::max(1, static_cast<int>(size * VLXFontConfiguration::textScale.load() + 0.5)));
    return font;
}

QFont Font::vlxFontRegular(double size, std::optional<VLXFontFamily> family) {
    return vlxFont(MullerFont::regular, size, family);
}

QFont Font::vlxFontBlack(double size, std::optional<VLXFontFamily> family) {
    return vlxFont(MullerFont::black, size, family);
}

QFont Font::vlxFontBold(double size, std::optional<VLXFontFamily> family) {
    return vlxFont(MullerFont::bold, size, family);
}

QFont Font::vlxFontLight(double size, std::optional<VLXFontFamily> family) {
    return vlxFont(MullerFont::light, size, family);
}

}  // namespace vlx
