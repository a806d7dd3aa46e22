#pragma once

#include <iosfwd>

namespace vlx {

// The application's "--repair-desktop-proxy": the start-up repair of the desktop proxy
// settings alone, with no display and no tray, for scripts that remove the application.
// It holds the single-instance lock while it works, so no instance starts meanwhile.
class DesktopProxyRepairCommand {
public:
    static constexpr const char* option = "--repair-desktop-proxy";

    // 0 when the desktop proxy settings are right (put right, or nothing of ours was left);
    // 1 when they could not be put right or a running instance holds them, said on err in
    // plain words. Every line also goes to the application's log.
    static int run(std::ostream& err);
};

}  // namespace vlx
