#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "connection/IUICallbacks.h"

namespace vlx::test {

// Records every callback; the tool-tips as (text, type).
class RecordingUICallbacks : public IUICallbacks {
public:
    void changeIcon(const std::string& name) override {
        std::lock_guard lock(mutex_);
        icons_.push_back(name);
    }
    void onProxyChanged(bool connected) override {
        std::lock_guard lock(mutex_);
        proxyChanges_.push_back(connected);
    }
    void showToolTip(const std::string& text, int type) override {
        std::lock_guard lock(mutex_);
        toolTips_.emplace_back(text, type);
    }
    void startLoadingAnimation() override {
        std::lock_guard lock(mutex_);
        ++loadingAnimations_;
    }

    std::vector<std::pair<std::string, int>> toolTips() const {
        std::lock_guard lock(mutex_);
        return toolTips_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> icons_;
    std::vector<bool> proxyChanges_;
    std::vector<std::pair<std::string, int>> toolTips_;
    int loadingAnimations_ = 0;
};

} // namespace vlx::test
