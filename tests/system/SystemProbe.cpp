// Runs one system-settings operation the way the application does and prints what
// happened, for tests that run it inside a network namespace or a private D-Bus session:
//   vlx_system_probe vpn
//   vlx_system_probe proxy disabled|global|pac <port>
//   vlx_system_probe repair-desktop-proxy
// Prints "LOG: <line>" for every log line, then "RESULT: true|false" and, for vpn,
// "STATUS: <json>". repair-desktop-proxy is the application's own option, its exit
// status and standard error as the application gives them (its log in the data folder).
// A proxy change is left in place as a crash would leave it.

#include <iostream>
#include <memory>
#include <string>

#include "doubles/StaticLocalizer.h"
#include "implementations/DesktopProxyRepairCommand.h"
#include "implementations/SystemSettingsManager.h"
#include "system/VpnDetector.h"

namespace {

class PrintingLogger : public vlx::ILogger {
public:
    std::string loadLogFile(int) override { return ""; }
    void logError(const vlx::Error& error) override { logMessage(error.localizedDescription()); }
    void logMessage(const std::string& message) override { std::cout << "LOG: " << message << std::endl; }
    void openLogFile(const std::function<void(const std::string&)>&) override {}
    void setInterceptor(Interceptor) override {}
    std::optional<std::string> getLogFileURL() override { return std::nullopt; }
};

int usage() {
    std::cerr << "usage: vlx_system_probe vpn | proxy disabled|global|pac <port> | repair-desktop-proxy\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    auto logger = std::make_shared<PrintingLogger>();
    if (command == "vpn" && argc == 2) {
        vlx::VpnDetector detector(logger);
        bool connected = detector.isVpnConnected();
        std::cout << "RESULT: " << (connected ? "true" : "false") << std::endl;
        std::cout << "STATUS: " << detector.getVpnStatus().dump() << std::endl;
        return 0;
    }
    if (command == "repair-desktop-proxy" && argc == 2) return vlx::DesktopProxyRepairCommand::run(std::cerr);
    if (command == "proxy" && argc == 4) {
        auto mode = vlx::systemTrafficForwardingFromRaw(argv[2]);
        if (!mode) return usage();
        // Start from the other side so every mode, DISABLED too, reaches the system.
        vlx::SystemSettingsManager::PlatformParts parts;
        parts.forwardingState = std::make_shared<vlx::SharedForwardingState>(
            *mode == vlx::SystemTrafficForwarding::DISABLED ? vlx::SystemTrafficForwarding::GLOBAL
                                                            : vlx::SystemTrafficForwarding::DISABLED);
        auto manager = std::make_shared<vlx::SystemSettingsManager>(
            logger, std::make_shared<vlx::test::StaticLocalizer>(), nullptr, std::move(parts));
        bool ok = manager->setSystemTrafficForwarding(*mode, std::stoi(argv[3]));
        std::cout << "RESULT: " << (ok ? "true" : "false") << std::endl;
        return 0;
    }
    return usage();
}
