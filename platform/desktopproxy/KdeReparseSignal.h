#pragma once

#include <string>

namespace vlx::platform {

// KDE's scheduler tells every program using KIO to reread its proxy settings on this
// signal, sent over the session bus.
class KdeReparseSignal {
public:
    // Sends it on a connection of its own; false with error set when there is no session
    // bus or the signal was not sent.
    static bool send(std::string& error);
};

}  // namespace vlx::platform
