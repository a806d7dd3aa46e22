#include <cstring>
#include <iostream>
#include <memory>

#include "app/shell/ApplicationMain.h"
#include "app/shell/GraphicalSession.h"
#include "app/shell/ProductionBackendFactory.h"
#include "implementations/DesktopProxyRepairCommand.h"

int main(int argc, char** argv) {
    // Needs no display: scripts run it before they remove the application.
    if (argc == 2 && std::strcmp(argv[1], vlx::DesktopProxyRepairCommand::option) == 0) {
        return vlx::DesktopProxyRepairCommand::run(std::cerr);
    }
    // For scripts that start it: whether it would find a display that opens.
    if (argc == 2 && std::strcmp(argv[1], vlx::GraphicalSession::checkOption) == 0) {
        return vlx::checkGraphicalSession(std::cerr);
    }
    return vlx::runApplication(argc, argv, std::make_shared<vlx::ProductionBackendFactory>());
}
