/*
 * Maps state names to tray images. setIcon, startAnimation and stopAnimation change the timer at
 * once, but publish isAnimating and the new image through posts to the main queue. A QPointer
 * guard makes a post do nothing once the manager is gone. The timer advances one frame every 250
 * ms, and each asset's icon is drawn once and kept in images_.
 */
#include "app/model/IconManager.h"

#include <array>

#include "app/assets/AssetNames.h"
#include "core/IMainQueue.h"

namespace vlx {

namespace {
constexpr std::array<const char*, 3> animationFrames{AssetNames::vlxLoad1, AssetNames::vlxLoad2, AssetNames::vlxLoad3};
}

IconManager::IconManager(QSystemTrayIcon* statusBarButton, AssetCatalog assets, QObject* parent)
    : QObject(parent), statusBarButton_(statusBarButton), assets_(std::move(assets)) {
    animationTimer_.setInterval(animationIntervalMs);
    animationTimer_.setTimerType(Qt::PreciseTimer);
    connect(&animationTimer_, &QTimer::timeout, this, &IconManager::tick);
}

// The post made here finds its QPointer null and does nothing.
IconManager::~IconManager() { stopAnimation(); }

bool IconManager::isAnimationName(const std::string& stateName) {
    return stateName == "load" || stateName == "load1" || stateName == "load2" || stateName == "load3";
}

std::string IconManager::imageName(const std::string& stateName) {
    if (stateName == "ok") return AssetNames::vlxOk;
    if (stateName == "warn") return AssetNames::vlxWarn;
    // "exp" and "error" share one image; any unknown name falls through to the plain icon.
    if (stateName == "exp" || stateName == "error") return AssetNames::vlxExp;
    if (isAnimationName(stateName)) return "";
    return AssetNames::vlxIcon;
}

std::string IconManager::stillImageName(const std::string& stateName) {
    return isAnimationName(stateName) ? animationFrames[0] : imageName(stateName);
}

// The animation stops now, and the posted step may start it again for a loading name.
void IconManager::setIcon(const std::string& name) {
    stopAnimation();
    QPointer<IconManager> self(this);
    MainQueue::get()->post([self, name] {
        if (!self) return;
        if (isAnimationName(name)) {
            self->startAnimation();
            return;
        }
        self->currentIcon.set(imageName(name));
        self->showImage(self->currentIcon.get());
    });
}

void IconManager::startAnimation() {
    stopAnimation();
    QPointer<IconManager> self(this);
    MainQueue::get()->post([self] {
        if (self) self->isAnimating.set(true);
    });
    animationTimer_.start();
}

void IconManager::stopAnimation() {
    animationTimer_.stop();
    currentAnimationFrame_ = 0;
    QPointer<IconManager> self(this);
    MainQueue::get()->post([self] {
        if (self) self->isAnimating.set(false);
    });
}

void IconManager::tick() {
    // The counter cycles the frames 0, 1, 2, 0…; a counter of 4 gives frame 1, "vlx.load.2".
    const std::string frame = animationFrames[static_cast<size_t>(currentAnimationFrame_ % 3)];
    currentIcon.set(frame);
    showImage(frame);
    ++currentAnimationFrame_;
}

void IconManager::showImage(const std::string& assetName) {
    // A missing asset leaves the item without an image rather than failing.
    if (!statusBarButton_) return;
    auto it = images_.find(assetName);
    // A null icon is cached too, so a missing asset is looked up only once.
    if (it == images_.end()) it = images_.emplace(assetName, assets_.image(assetName)).first;
    statusBarButton_->setIcon(it->second);
}

}  // namespace vlx
