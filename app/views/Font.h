#pragma once

#include <atomic>
#include <optional>
#include <string_view>

#include <QFont>

namespace vlx {

// The fonts of the settings window and the splash card. Sizes are in device-independent
// pixels. The family "system" is the application's own bundled family (Inter, falling back
// to DejaVu Sans), so the windows look the same on every machine; "muller" asks for the
// custom faces by name, which the application does not carry.
class Font {
public:
    Font() = delete;

    enum class MullerFont { regular, black, bold, light };
    // The font name of a face: "Muller-Regular", "Muller-Black", "MullerBold", "Muller-Light".
    static std::string_view rawValue(MullerFont face);
    // Exactly one of the four names gives its face; any other text (other case too) none.
    static std::optional<MullerFont> mullerFontFromRaw(std::string_view name);

    enum class VLXFontFamily { muller, system };

    struct VLXFontConfiguration {
        VLXFontConfiguration() = delete;
        // The family of every call that names none; starts as system.
        static std::atomic<VLXFontFamily> preferredFamily;
        // The desktop's text scaling, which every size is multiplied by; starts as 1.
        static std::atomic<double> textScale;
    };

    // A length of the windows' layout at the desktop's text scaling, so boxes grow with
    // the text they hold.
    static int scaled(double length);
    // The base font, in its own family and size, at the desktop's text scaling: for windows
    // drawn in the desktop's own font.
    static QFont scaled(const QFont& base);

    // The face at size (times the text scaling) in the given family, or in preferredFamily when none is given.
    static QFont vlxFont(MullerFont face, double size, std::optional<VLXFontFamily> family);
    static QFont vlxFontRegular(double size, std::optional<VLXFontFamily> family);
    static QFont vlxFontBlack(double size, std::optional<VLXFontFamily> family);
    static QFont vlxFontBold(double size, std::optional<VLXFontFamily> family);
    static QFont vlxFontLight(double size, std::optional<VLXFontFamily> family);

    // The families the system face is drawn from, first choice first.
    static constexpr const char* bundledFamily = "Inter";
    static constexpr const char* fallbackFamily = "DejaVu Sans";

private:
    static QFont::Weight systemWeight(MullerFont face);
    // Adds the bundle's font files to the application's fonts, once per process.
    static void registerBundledFonts();
};

}  // namespace vlx
