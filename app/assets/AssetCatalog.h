#pragma once

#include <optional>
#include <string>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QSize>

namespace vlx {

// The bundle's images ("<name>.svg" or "<name>.png") and named colours ("Colors.json")
// in one resources folder. A missing asset gives a null icon or no colour.
class AssetCatalog {
public:
    explicit AssetCatalog(std::string resourcesPath);
    // The resources folder of the running program's bundle.
    static AssetCatalog forMainBundle();

    // The image at the usual tray and menu sizes; null when there is no such asset.
    QIcon image(const std::string& name) const;
    // The image drawn at one size; null when there is no such asset.
    QImage render(const std::string& name, QSize size) const;
    std::optional<QColor> color(const std::string& name) const;
    const std::string& resourcesPath() const { return resourcesPath_; }

private:
    std::optional<std::string> imageFile(const std::string& name) const;

    std::string resourcesPath_;
};

}  // namespace vlx
