/*
 * Records UI callbacks as readable call strings in order, and also keeps each tool-tip as a text
 * and type pair; one mutex guards both lists.
 */
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "connection/IUICallbacks.h"

namespace vlx::test {

// Keeps every callback in call order, from any thread.
class RecordingUICallbacks : public IUICallbacks {
public:
    void changeIcon(IconState state) override { add("changeIcon(" + iconStateName(state) + ")"); }
    void onProxyChanged(bool connected) override { add(connected ? "onProxyChanged(true)" : "onProxyChanged(false)"); }
    // Both lists are appended under one lock, so a reader sees both entries or neither; the type
    // is recorded as its integer value.
    void showToolTip(const std::string& text, ToolTipType type) override {
        std::lock_guard lock(mutex_);
        toolTips_.emplace_back(text, static_cast<int>(type));
        calls_.push_back("showToolTip(" + text + ", " + std::to_string(static_cast<int>(type)) + ")");
    }
    void startLoadingAnimation() override { add("startLoadingAnimation()"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    // Empties both lists together so tool-tip entries and call strings stay in step.
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
        toolTips_.clear();
    }
    // Each tool-tip's text and type number.
    std::vector<std::pair<std::string, int>> toolTips() const {
        std::lock_guard lock(mutex_);
        return toolTips_;
    }

private:
    // Used by the single-list callbacks; showToolTip locks on its own because it writes two lists.
    void add(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
    std::vector<std::pair<std::string, int>> toolTips_;
};

}  // namespace vlx::test
