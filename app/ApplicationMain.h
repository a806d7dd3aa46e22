#pragma once

#include <memory>

#include "app/BackendFactory.h"

namespace vlx {

// Runs the application until it quits: the Qt event loop as the main queue, one instance
// per user, the tray item, and the quit handling for Exit, SIGTERM and SIGINT.
int runApplication(int argc, char** argv, std::shared_ptr<BackendFactory> factory);

} // namespace vlx
