#pragma once

#include <functional>

#include "core/IMainQueue.h"

namespace vlx {

// The main queue of a Qt application: work runs on the GUI thread, in posting order,
// from the application's event loop. Work posted when no application exists is dropped.
class QtMainQueue : public IMainQueue {
public:
    void post(std::function<void()> work) override;
    bool isMainThread() const override;
};

}  // namespace vlx
