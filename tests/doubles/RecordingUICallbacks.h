#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "connection/IUICallbacks.h"

namespace vlx::test {

// Records every call as one line ("icon:ok", "proxy:true", "tip:3:text", "load"), in order.
class RecordingUICallbacks : public IUICallbacks {
public:
    void changeIcon(const std::string& name) override { add("icon:" + name); }
    void onProxyChanged(bool connected) override { add(std::string("proxy:") + (connected ? "true" : "false")); }
    void showToolTip(const std::string& text, int type) override { add("tip:" + std::to_string(type) + ":" + text); }
    void startLoadingAnimation() override { add("load"); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
};

} // namespace vlx::test
