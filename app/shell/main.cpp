#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include <unistd.h>

#include "app/shell/ApplicationMain.h"
#include "app/shell/GraphicalSession.h"
#include "app/shell/ProductionBackendFactory.h"
#include "implementations/DesktopProxyRepairCommand.h"
#include "implementations/StartAtLogin.h"
#include "platform/session/AppDirectoryBundle.h"
#include "update/UpdatePaths.h"
#include "update/UpdateTrial.h"

namespace {

// Started directly (not through the launcher beside the bundle) while an update trial lies
// there that no script holds any more: the launcher settles it, as at any start through
// it, so its rules live in one place; it then starts whichever build stays. Runs before
// this copy takes the instance lock, which the build the launcher starts needs. Returns
// only when there is nothing to hand over or the launcher cannot run.
void handOverUnsettledTrialToLauncher(char** argv) {
    // Set by the launcher for the copy it starts: it has settled what it could.
    static constexpr const char* settledByLauncher = "VANTREL_LAUNCHER_SETTLED";
    if (std::getenv(settledByLauncher)) {
        ::unsetenv(settledByLauncher);
        return;
    }
    const std::string bundle = vlx::platform::AppDirectoryBundle::main()->bundlePath();
    if (vlx::UpdateTrial::inspect(bundle) != vlx::UpdateTrial::State::unheld) return;
    const std::string launcher = vlx::UpdatePaths::parentFolder(bundle) + "/" + vlx::StartAtLogin::launcherName;
    if (::access(launcher.c_str(), X_OK) != 0) return;
    argv[0] = const_cast<char*>(launcher.c_str());
    ::execv(launcher.c_str(), argv);
}

}  // namespace

int main(int argc, char** argv) {
    // Needs no display: scripts run it before they remove the application.
    if (argc == 2 && std::strcmp(argv[1], vlx::DesktopProxyRepairCommand::option) == 0) {
        return vlx::DesktopProxyRepairCommand::run(std::cerr);
    }
    // For scripts that start it: whether it would find a display that opens.
    if (argc == 2 && std::strcmp(argv[1], vlx::GraphicalSession::checkOption) == 0) {
        return vlx::checkGraphicalSession(std::cerr);
    }
    handOverUnsettledTrialToLauncher(argv);
    return vlx::runApplication(argc, argv, std::make_shared<vlx::ProductionBackendFactory>());
}
