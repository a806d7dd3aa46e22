/*
 * Keeps KDE Plasma's proxy settings in the user's kioslaverc by running KDE's kwriteconfig and
 * kreadconfig tools, one process per key. A configuration passed to setProxiesConfiguration is
 * only staged. commitChanges converts it to KDE keys with KdeProxyEntries and writes and verifies
 * them, and applyChanges then tells running KDE programs to reread. read_ caches one full reading
 * of the file and is cleared before every write. Snapshots hold each known key's text or null, and
 * are put back through the same write-and-verify path.
 */
#include "platform/desktopproxy/KdePlasmaProxyPreferences.h"

#include <cstdlib>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/desktopproxy/KdeReparseSignal.h"
#include "platform/files/XdgPaths.h"
#include "platform/process/PosixProcessRunner.h"

namespace vlx::platform {

namespace {

// What kreadconfig prints for a key the file does not hold; no value KDE writes looks like it.
const char* const absentMark = "\x01vantrel-absent\x01";

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    // Only a regular file this process may execute passes; a directory or a missing path fails.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // Empty PATH entries are skipped rather than taken as the current directory.
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

// The injected tool when one is named, else KDE's tool of one generation that has both.
std::pair<std::string, std::string> resolveTools(const std::string& writeTool, const std::string& readTool) {
    // Naming either tool turns off the PATH search; a named tool that is not executable comes back
    // empty, so toolsAvailable is then false.
    if (!writeTool.empty() || !readTool.empty()) {
        return {isExecutableFile(writeTool) ? writeTool : std::string(),
                isExecutableFile(readTool) ? readTool : std::string()};
    }
    // Generation 5 is tried before 6, and a pair is taken only when both tools of one generation
    // are found, so kwriteconfig5 is never paired with kreadconfig6.
    for (const char* generation : {"5", "6"}) {
        auto write = findOnPath(std::string("kwriteconfig") + generation);
        auto read = findOnPath(std::string("kreadconfig") + generation);
        if (!write.empty() && !read.empty()) return {write, read};
    }
    return {};
}

std::string describe(const IProcessRunner::Result& result) {
    // A process that did not start, or for which the runner reports an error, is described by that
    // error alone.
    if (!result.started || !result.error.empty()) return result.error;
    std::string text = "exit code " + std::to_string(result.exitCode);
    std::string err = result.standardError;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    if (!err.empty()) text += ": " + err;
    return text;
}

}  // namespace

KdePlasmaProxyPreferences::KdePlasmaProxyPreferences() : KdePlasmaProxyPreferences(Options()) {}

// Empty options fall back to files under the XDG config home and to a PosixProcessRunner.
KdePlasmaProxyPreferences::KdePlasmaProxyPreferences(Options options)
    : configPath_(options.configPath.empty() ? XdgPaths::configHome() + "/kioslaverc" : std::move(options.configPath)),
      interfaces_(std::move(options.interfacesRoot)),
      lock_(options.lockPath.empty() ? XdgPaths::configHome() + "/vantrel/kde-proxy-preferences.lock"
                                     : std::move(options.lockPath)),
      runner_(options.runner ? std::move(options.runner) : std::make_shared<PosixProcessRunner>()),
      toolLimit_(options.toolLimit),
      reporter_(std::move(options.reporter)) {
    // The tools are resolved once here; every later check and call uses these two paths.
    std::tie(writeTool_, readTool_) = resolveTools(options.writeTool, options.readTool);
}

// Releases the lock in case a caller still holds it.
KdePlasmaProxyPreferences::~KdePlasmaProxyPreferences() { unlock(); }

bool KdePlasmaProxyPreferences::toolsAvailable() const { return !writeTool_.empty() && !readTool_.empty(); }

// Returns true when the tools are missing, after reporting it, so callers can stop with a single
// if.
bool KdePlasmaProxyPreferences::reportMissingTools() {
    if (toolsAvailable()) return false;
    reporter_(
        "KDE proxy settings cannot be changed: kwriteconfig5 and kreadconfig5 (or kwriteconfig6 and kreadconfig6) "
        "are not installed");
    return true;
}

bool KdePlasmaProxyPreferences::lock(bool wait) { return lock_.lock(wait); }

std::string KdePlasmaProxyPreferences::lockFailure() const { return lock_.failure(); }

void KdePlasmaProxyPreferences::unlock() { lock_.unlock(); }

std::optional<std::vector<NetworkService>> KdePlasmaProxyPreferences::copyAllServices() {
    auto list = interfaces_.list();
    if (!list) return std::nullopt;
    std::vector<NetworkService> services;
    services.reserve(list->size());
    // An interface's name serves as both the service id and the service name.
    for (auto& entry : *list) services.push_back(NetworkService{entry.name, entry.name, entry.type});
    return services;
}

bool KdePlasmaProxyPreferences::knowsService(const std::string& serviceID) {
    auto services = copyAllServices();
    if (!services) return false;
    return std::any_of(services->begin(), services->end(),
                       [&](const NetworkService& s) { return s.serviceID == serviceID; });
}

bool KdePlasmaProxyPreferences::hasProxiesProtocol(const std::string& serviceID) {
    return toolsAvailable() && knowsService(serviceID);
}

nlohmann::json KdePlasmaProxyPreferences::proxiesConfiguration(const std::string& serviceID) {
    // Null when either tool is missing or the service id is not a known interface.
    if (!hasProxiesProtocol(serviceID)) return nullptr;
    // A staged configuration that is not yet committed is returned instead of the file, so a
    // caller reads back what it set.
    if (staged_.pending()) return *staged_.pending();
    // The file is read once and the reading reused until a write clears read_.
    if (!read_) read_ = readAll();
    if (!read_) return nullptr;
    return KdeProxyEntries::toConfiguration(*read_);
}

bool KdePlasmaProxyPreferences::setProxiesConfiguration(const std::string& serviceID,
                                                        const nlohmann::json& configuration) {
    return hasProxiesProtocol(serviceID) && staged_.stage(configuration);
}

bool KdePlasmaProxyPreferences::commitChanges() {
    if (reportMissingTools() || !staged_.committable()) return false;
    // Nothing staged means nothing to write, which counts as success.
    if (!staged_.pending()) return true;
    auto wanted = KdeProxyEntries::fromConfiguration(*staged_.pending());
    if (!wanted) return false;
    // The entries go into a map, sorted by key, which is the form writeAndVerify takes.
    std::map<std::string, std::optional<std::string>> values(wanted->begin(), wanted->end());
    // Cleared before writing, so even a failed write makes the next read go to the file.
    read_.reset();
    if (!writeAndVerify(values)) return false;
    staged_.written();
    // Marks that applyChanges has a written change to announce.
    committed_ = true;
    return true;
}

bool KdePlasmaProxyPreferences::applyChanges() {
    // Signals only after a commit actually wrote; clearing the flag keeps a second apply from
    // signalling again.
    if (committed_) notifyRunningPrograms();
    committed_ = false;
    return true;
}

std::optional<nlohmann::json> KdePlasmaProxyPreferences::desktopProxySnapshot() {
    if (reportMissingTools()) return std::nullopt;
    // The session's reading of the file, when it has one: each read starts one process per key.
    if (!read_) read_ = readAll();
    if (!read_) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    // Every known key appears, absent ones as null, so a restore deletes keys the user had not
    // set.
    for (const auto& key : KdeProxyEntries::settingsKeys()) {
        auto it = read_->find(key);
        snapshot[key] = it != read_->end() ? nlohmann::json(it->second) : nlohmann::json(nullptr);
    }
    return snapshot;
}

bool KdePlasmaProxyPreferences::restoreDesktopProxySnapshot(const nlohmann::json& snapshot) {
    if (reportMissingTools()) return false;
    const auto& known = KdeProxyEntries::settingsKeys();
    std::map<std::string, std::optional<std::string>> values;
    // A snapshot that is not an object gives no iterations; an unknown key or a value that is
    // neither text nor null empties the map and stops.
    for (auto it = snapshot.is_object() ? snapshot.begin() : snapshot.end(); it != snapshot.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end() || !(it->is_string() || it->is_null())) {
            values.clear();
            break;
        }
        // Null is kept as no value, which writeKey turns into a delete.
        values[it.key()] = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    }
    // An empty map also covers an empty snapshot object, so nothing is written for it.
    if (values.empty()) {
        reporter_("KDE proxy settings not restored: the saved settings are not KDE's");
        return false;
    }
    read_.reset();
    if (!writeAndVerify(values)) return false;
    // Unlike commitChanges, a restore notifies running programs at once.
    notifyRunningPrograms();
    return true;
}

std::optional<nlohmann::json> KdePlasmaProxyPreferences::stagedDesktopProxyValues() {
    if (!staged_.pending()) return std::nullopt;
    auto wanted = KdeProxyEntries::fromConfiguration(*staged_.pending());
    if (!wanted) return std::nullopt;
    nlohmann::json values = nlohmann::json::object();
    for (const auto& [key, value] : *wanted) values[key] = value;
    return values;
}

std::optional<std::optional<std::string>> KdePlasmaProxyPreferences::readKey(const std::string& key) {
    auto result = runner_->runCapturingOutput(
        readTool_, {"--file", configPath_, "--group", group, "--key", key, "--default", absentMark}, toolLimit_);
    if (!result.started || result.exitCode != 0) {
        reporter_("Failed to read " + key + " of the KDE proxy settings: " + describe(result));
        return std::nullopt;
    }
    std::string value = std::move(result.standardOutput);
    // Only one trailing newline, the one the tool prints, is removed.
    if (!value.empty() && value.back() == '\n') value.pop_back();
    // The outer optional is empty on failure; an engaged outer optional holding no string means
    // the key is absent.
    if (value == absentMark) return std::optional<std::string>();
    return std::optional<std::string>(std::move(value));
}

std::optional<KdePlasmaProxyPreferences::Entries> KdePlasmaProxyPreferences::readAll() {
    Entries entries;
    for (const auto& key : KdeProxyEntries::settingsKeys()) {
        auto value = readKey(key);
        if (!value) return std::nullopt;
        // Absent keys are left out of entries, not stored as empty text.
        if (*value) entries[key] = **value;
    }
    return entries;
}

bool KdePlasmaProxyPreferences::writeKey(const std::string& key, const std::optional<std::string>& value) {
    std::vector<std::string> arguments{"--file", configPath_, "--group", group, "--key", key};
    if (value) {
        // After "--" a value that starts with a dash is still a value.
        arguments.insert(arguments.end(), {"--", *value});
    } else {
        // Deleting the key makes it read back as absent, as a null snapshot value asks.
        arguments.push_back("--delete");
    }
    auto result = runner_->runCapturingOutput(writeTool_, arguments, toolLimit_);
    if (result.started && result.exitCode == 0) return true;
    reporter_("Failed to write " + key + " of the KDE proxy settings: " + describe(result));
    return false;
}

bool KdePlasmaProxyPreferences::writeAndVerify(const std::map<std::string, std::optional<std::string>>& values) {
    // KDE programs may reread the file at any moment: they never see a proxy type whose
    // values are missing, since switching off goes first and switching on goes last.
    auto type = values.find(KdeProxyEntries::proxyTypeKey);
    // Any set value but "0" switches on; a proxy type being deleted counts as switching off. For
    // {type "1", host}, the host is written first and the type last; with type "0" the type goes
    // first.
    const bool switchesOn = type != values.end() && type->second && *type->second != "0";
    std::vector<std::string> order;
    if (type != values.end() && !switchesOn) order.push_back(KdeProxyEntries::proxyTypeKey);
    // The other keys follow in the map's sorted order.
    for (const auto& [key, value] : values) {
        if (key != KdeProxyEntries::proxyTypeKey) order.push_back(key);
    }
    if (type != values.end() && switchesOn) order.push_back(KdeProxyEntries::proxyTypeKey);

    for (const auto& key : order) {
        // Stops at the first failed write; keys written before it stay written.
        if (!writeKey(key, values.at(key))) return false;
    }
    // Read back only after all writes, and each key must equal its wanted value, an absent key
    // included.
    for (const auto& key : order) {
        auto kept = readKey(key);
        if (!kept) return false;
        if (*kept != values.at(key)) {
            reporter_("KDE did not keep " + key + " of its proxy settings in " + configPath_);
            return false;
        }
    }
    return true;
}

void KdePlasmaProxyPreferences::notifyRunningPrograms() {
    std::string error;
    // A failed signal is reported but does not change the result; the written settings stand.
    if (!KdeReparseSignal::send(error)) {
        reporter_("Failed to tell KDE programs to reload their proxy settings: " + error);
    }
}

}  // namespace vlx::platform
