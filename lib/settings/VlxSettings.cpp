/*
 * Reads and writes each setting straight through the shared store under its key, using defaults
 * when a stored value is absent or unusable; save only asks the store to flush.
 */
#include "settings/VlxSettings.h"

#include "core/LocalProxyAddress.h"
#include "platform/IUserDefaults.h"
#include "platform/files/JsonFileUserDefaults.h"

namespace vlx {

// Binds to the standard JSON-file store, the same one load() uses.
VlxSettings::VlxSettings() : userDefaults_(platform::JsonFileUserDefaults::standard()) {}

VlxSettings::VlxSettings(std::shared_ptr<platform::IUserDefaults> userDefaults)
    : userDefaults_(std::move(userDefaults)) {}

std::shared_ptr<VlxSettings> VlxSettings::load() { return std::make_shared<VlxSettings>(); }

std::string VlxSettings::credentialsLink() const { return userDefaults_->string(Keys::credentialsLink).value_or(""); }

void VlxSettings::setCredentialsLink(const std::string& link) { userDefaults_->setString(Keys::credentialsLink, link); }

int VlxSettings::port() const {
    // setPort stores any value unchecked; the check happens only here on read, so a bad value
    // stays stored but reads as defaultPort.
    long long stored = userDefaults_->integer(Keys::port);
    // A port that cannot be listened on would only fail later, far from its cause.
    if (!LocalProxyAddress::validPort(stored)) return defaultPort;
    return static_cast<int>(stored);
}

void VlxSettings::setPort(long long port) { userDefaults_->setInteger(Keys::port, port); }

SystemTrafficForwarding VlxSettings::systemTrafficForwarding() const {
    // A missing key and an unknown string both end in DISABLED: the first through the "disabled"
    // fallback, the second through value_or.
    auto raw = userDefaults_->string(Keys::systemTrafficForwarding).value_or("disabled");
    return systemTrafficForwardingFromRaw(raw).value_or(SystemTrafficForwarding::DISABLED);
}

void VlxSettings::setSystemTrafficForwarding(SystemTrafficForwarding mode) {
    // Written as the raw string, so the stored value round-trips through
    // systemTrafficForwardingFromRaw.
    userDefaults_->setString(Keys::systemTrafficForwarding, std::string(rawValue(mode)));
}

bool VlxSettings::autostart() const { return userDefaults_->boolean(Keys::autostart); }
void VlxSettings::setAutostart(bool enabled) { userDefaults_->setBool(Keys::autostart, enabled); }
bool VlxSettings::autoConnect() const { return userDefaults_->boolean(Keys::autoConnect); }
void VlxSettings::setAutoConnect(bool enabled) { userDefaults_->setBool(Keys::autoConnect, enabled); }

void VlxSettings::save() { userDefaults_->synchronize(); }

}  // namespace vlx
