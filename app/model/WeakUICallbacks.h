#pragma once

#include <memory>

#include "connection/IUICallbacks.h"

namespace vlx {

// Hands the back end's reports to an object it must not keep alive (the view model owns
// the back end); reports arriving after that object has gone are dropped.
class WeakUICallbacks : public IUICallbacks {
public:
    explicit WeakUICallbacks(std::weak_ptr<IUICallbacks> target) : target_(std::move(target)) {}

    void changeIcon(IconState state) override {
        if (auto target = target_.lock()) target->changeIcon(state);
    }
    void onProxyChanged(bool connected) override {
        if (auto target = target_.lock()) target->onProxyChanged(connected);
    }
    void showToolTip(const std::string& text, ToolTipType type) override {
        if (auto target = target_.lock()) target->showToolTip(text, type);
    }
    void startLoadingAnimation() override {
        if (auto target = target_.lock()) target->startLoadingAnimation();
    }

private:
    std::weak_ptr<IUICallbacks> target_;
};

}  // namespace vlx
