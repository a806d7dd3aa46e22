#pragma once

#include <map>
#include <string>

#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/assets/AssetCatalog.h"
#include "app/state/Published.h"

namespace vlx {

// Shows the connection state as the tray item's image and runs the three-frame
// connecting animation. Lives on the GUI thread: every call must come from there.
class IconManager : public QObject {
    Q_OBJECT
public:
    static constexpr int animationIntervalMs = 250;

    // Keeps a weak reference to the tray item; does not change its image.
    IconManager(QSystemTrayIcon* statusBarButton, AssetCatalog assets, QObject* parent = nullptr);
    ~IconManager() override;

    // Stops a running animation at once; on a later turn of the main queue shows the
    // state's image, or restarts the animation for "load", "load1", "load2", "load3".
    void setIcon(const std::string& name);
    // (Re)starts the animation: the first frame follows one interval later.
    void startAnimation();
    // Stops the animation; the frame shown last stays.
    void stopAnimation();

    // The image asset name for a state name; "" for the animation's names.
    static std::string imageName(const std::string& stateName);
    // The image asset name for a state name where nothing animates: the animation's names
    // show its first frame.
    static std::string stillImageName(const std::string& stateName);
    static bool isAnimationName(const std::string& stateName);

    ObjectWillChange objectWillChange;
    // Asset name of the image set last.
    Published<std::string> currentIcon{"vlx.icon", &objectWillChange};
    Published<bool> isAnimating{false, &objectWillChange};

private:
    void tick();
    void showImage(const std::string& assetName);

    QPointer<QSystemTrayIcon> statusBarButton_;
    AssetCatalog assets_;
    std::map<std::string, QIcon> images_;  // drawn once per asset
    QTimer animationTimer_;
    long long currentAnimationFrame_ = 0;
};

}  // namespace vlx
