/*
 * Finds named images in one resources folder, trying .svg before .png, and draws them itself. SVG
 * goes through QSvgRenderer and other images through QImage scaling. image() packs eight sizes
 * into one QIcon. Colours are read from Colors.json on every call, and nothing is cached here.
 */
#include "app/assets/AssetCatalog.h"

#include <fstream>

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <nlohmann/json.hpp>

#include "platform/session/AppDirectoryBundle.h"

namespace vlx {

namespace {

bool isFile(const std::string& path) {
    std::ifstream in(path);
    return in.good();
}

bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

AssetCatalog::AssetCatalog(std::string resourcesPath) : resourcesPath_(std::move(resourcesPath)) {}

AssetCatalog AssetCatalog::forMainBundle() {
    return AssetCatalog(platform::AppDirectoryBundle::main()->resourcesPath());
}

std::optional<std::string> AssetCatalog::imageFile(const std::string& name) const {
    // An empty folder or name gives nothing, and a '/' is refused so a name stays inside the
    // folder.
    if (resourcesPath_.empty() || name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    // With both files present, the .svg wins.
    for (const char* extension : {".svg", ".png"}) {
        std::string path = resourcesPath_ + "/" + name + extension;
        if (isFile(path)) return path;
    }
    return std::nullopt;
}

QImage AssetCatalog::render(const std::string& name, QSize size) const {
    auto file = imageFile(name);
    if (!file) return {};
    // Aspect ratio is kept, so a 64x32 PNG asked for at 16x16 comes out 16x8.
    if (!endsWith(*file, ".svg"))
        return QImage(QString::fromStdString(*file)).scaled(size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QSvgRenderer renderer(QString::fromStdString(*file));
    if (!renderer.isValid()) return {};
    // The SVG is stretched over the whole transparent canvas of the requested size.
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter);
    return image;
}

QIcon AssetCatalog::image(const std::string& name) const {
    QIcon icon;
    // Drawn at each size a panel or menu may ask for, so no plug-in is needed to read SVG.
    for (int side : {16, 22, 24, 32, 44, 48, 64, 128}) {
        QImage image = render(name, QSize(side, side));
        // One failed size makes the whole icon null, never a partial one.
        if (image.isNull()) return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

std::optional<QColor> AssetCatalog::color(const std::string& name) const {
    std::ifstream in(resourcesPath_ + "/Colors.json");
    if (!in) return std::nullopt;
    // Exceptions are off: invalid JSON yields a discarded value, which is_object rejects.
    auto colors = nlohmann::json::parse(in, nullptr, false);
    if (!colors.is_object() || !colors.contains(name) || !colors[name].is_string()) return std::nullopt;
    QColor color(QString::fromStdString(colors[name].get<std::string>()));
    if (!color.isValid()) return std::nullopt;
    return color;
}

}  // namespace vlx
