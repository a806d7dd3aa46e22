#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace vlx::platform {

// The proxies configuration a desktop's preferences session was given and has not written
// yet. Every service shares the desktop's one configuration, so one the desktop cannot
// hold spoils the session: once refused, no commit of it may succeed.
class StagedProxyConfiguration {
public:
    // Whether the desktop can hold a configuration.
    using Check = bool (*)(const nlohmann::json& configuration);

    explicit StagedProxyConfiguration(Check canHold) : canHold_(canHold) {}

    // Stages configuration in place of any earlier one; false, and the refusal kept, when
    // the desktop cannot hold it.
    bool stage(const nlohmann::json& configuration);
    // The configuration waiting to be written, if any.
    const std::optional<nlohmann::json>& pending() const { return pending_; }
    // False once a configuration was refused.
    bool committable() const { return !refused_; }
    // The pending configuration has arrived.
    void written() { pending_.reset(); }

private:
    const Check canHold_;
    std::optional<nlohmann::json> pending_;
    bool refused_ = false;
};

}  // namespace vlx::platform
