#pragma once

#include "platform/session/GlibOwned.h"

namespace vlx::platform {

// Makes a GLib main context the calling thread's default while it lives, so that what a
// settings backend or a private bus connection attaches (file monitors, replies) goes to
// a context nobody iterates, never to the caller's loop, which may be the GUI thread's.
class GlibContextScope {
public:
    // With a context of its own, given back at the end.
    GlibContextScope();
    // With one the caller keeps for longer.
    explicit GlibContextScope(GMainContext* context);
    ~GlibContextScope();
    GlibContextScope(const GlibContextScope&) = delete;
    GlibContextScope& operator=(const GlibContextScope&) = delete;

private:
    glib::Context owned_;
    GMainContext* context_;
};

}  // namespace vlx::platform
