/*
 * Copies the bus configuration template from the source tree. Every "@SERVICE_DIR@" in it becomes
 * directory/services, which is created. The result is written to directory/session-bus.conf.
 */
#include "support/PrivateBusConfig.h"

#include <filesystem>
#include <stdexcept>

#include "support/TempEnv.h"

namespace vlx::test {

std::string writePrivateBusConfig(const std::string& directory) {
    // The same configuration as the shell scripts' private sessions use.
    const std::string templatePath = std::string(VLX_SOURCE_DIR) + "/tests/support/session-bus.conf.in";
    std::string text = readFile(templatePath);
    // An empty read counts as a failure to read.
    if (text.empty()) throw std::runtime_error("cannot read the private bus configuration " + templatePath);
    const std::string services = directory + "/services";
    std::filesystem::create_directories(services);
    const std::string placeholder = "@SERVICE_DIR@";
    for (size_t at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at)) {
        text.replace(at, placeholder.size(), services);
        // Searching resumes past the inserted path, so a path that itself contains the placeholder
        // cannot be replaced again.
        at += services.size();
    }
    const std::string path = directory + "/session-bus.conf";
    writeFile(path, text);
    return path;
}

}  // namespace vlx::test
