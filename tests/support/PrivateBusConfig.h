#pragma once

#include <string>

namespace vlx::test {

// Writes into directory a configuration for a private session bus (dbus-daemon
// --config-file) that can start no service installed on the machine: its only service
// folder is directory/services, made empty. Returns the configuration's path.
std::string writePrivateBusConfig(const std::string& directory);

}  // namespace vlx::test
