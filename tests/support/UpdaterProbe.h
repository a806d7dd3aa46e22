/*
 * Forwards to Updater's private static helpers, its member steps and its stored fields through
 * static functions that take the Updater as an argument. Tests can then drive or inspect one step
 * at a time without running the whole update flow.
 */
#pragma once

#include <optional>
#include <string>

#include "update/Updater.h"

namespace vlx {

// Reaches the private steps of an Updater, so each can be tested on its own.
struct UpdaterProbe {
    static std::string getFileHash(const std::string& path) { return Updater::getFileHash(path); }
    static const std::string& scriptText() { return Updater::updaterScriptText(); }
    static void installDownloadedUpdate(Updater& u, const std::string& archive) { u.installDownloadedUpdate(archive); }
    static void launchUpdaterScript(Updater& u, const std::string& current, const std::string& staged,
                                    const std::string& target, const std::string& work) {
        u.launchUpdaterScript(current, staged, target, work);
    }
    static std::optional<std::string> firstAppBundle(const std::string& folder) { return Updater::firstAppBundle(folder); }
    static void relaunchApp(Updater& u) { u.relaunchApp(); }
    static void downloadUpdate(Updater& u, const std::string& destination) { u.downloadUpdate(destination); }
    // Nothing here fills these fields; they are returned as the Updater currently holds them.
    static std::int64_t latestVersion(const Updater& u) { return u.latestVersion_; }
    // Returned by reference, so downloadUrl and expectedHash are only valid while u lives.
    static const std::string& downloadUrl(const Updater& u) { return u.downloadUrl_; }
    static const std::string& expectedHash(const Updater& u) { return u.expectedHash_; }
    static std::string channel(const Updater& u) { return u.distributionChannelDescription(); }
    // Empty when the distribution channel gives no app store URL.
    static std::optional<std::string> channelURL(const Updater& u) { return u.distributionChannel_.appStoreURL(); }
};

} // namespace vlx
