#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/state/Cancellable.h"

namespace vlx {

// Callbacks that can be added and removed from any thread; send() calls a snapshot of
// them in the order they were added, outside the lock, so a callback may unsubscribe.
template <typename... Args>
class SubscriberList {
public:
    using Callback = std::function<void(const Args&...)>;

    SubscriberList() : state_(std::make_shared<State>()) {}

    [[nodiscard]] Cancellable add(Callback callback) {
        std::lock_guard lock(state_->mutex);
        const unsigned long id = state_->nextId++;
        state_->callbacks.emplace(id, std::make_shared<Callback>(std::move(callback)));
        std::weak_ptr<State> weak = state_;
        return Cancellable([weak, id] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->callbacks.erase(id);
            }
        });
    }

    void send(const Args&... args) const {
        std::vector<std::weak_ptr<Callback>> snapshot;
        {
            std::lock_guard lock(state_->mutex);
            for (const auto& [id, callback] : state_->callbacks) snapshot.push_back(callback);
        }
        for (const auto& weak : snapshot) {
            if (auto callback = weak.lock()) (*callback)(args...);
        }
    }

private:
    struct State {
        std::mutex mutex;
        unsigned long nextId = 0;
        std::map<unsigned long, std::shared_ptr<Callback>> callbacks;
    };
    std::shared_ptr<State> state_;
};

}  // namespace vlx
