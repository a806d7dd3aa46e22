/*
 * Stages a configuration only when the check given at construction accepts it, and remembers any
 * refusal.
 */
#include "platform/desktopproxy/StagedProxyConfiguration.h"

namespace vlx::platform {

bool StagedProxyConfiguration::stage(const nlohmann::json& configuration) {
    if (!canHold_(configuration)) {
        refused_ = true;
        return false;
    }
    pending_ = configuration;
    return true;
}

}  // namespace vlx::platform
