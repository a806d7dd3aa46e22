#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "app/model/BackendFactory.h"

namespace vlx {

class AppDelegate;

// Runs the application until it quits: the Qt event loop as the main queue, one instance
// per user, the tray item, and the quit handling for Exit, SIGTERM and SIGINT. launched, when
// given, sees the delegate once launching has begun (test programs watch it through it).
// Whether the toolkit would find a display, as GraphicalSession::check says, with the
// toolkit's own plugin folder: 0, or 1 with the reason on err.
int checkGraphicalSession(std::ostream& err);

int runApplication(int argc, char** argv, std::shared_ptr<BackendFactory> factory,
                   const std::function<void(AppDelegate&)>& launched = {});

}  // namespace vlx
