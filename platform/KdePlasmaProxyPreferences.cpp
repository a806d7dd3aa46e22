/*
 * Presents KDE Plasma's proxy settings, kept in a kioslaverc file, as the network-preferences
 * session the rest of the program uses: every listed interface is a service, and all of them share
 * the one desktop configuration. Reads and writes go through KDE's kreadconfig and kwriteconfig
 * tools, which the process runner runs one key at a time. setProxiesConfiguration translates an
 * edit and stages it, commitChanges writes it and reads each key back, and applyChanges then sends
 * the D-Bus signal that makes running KIO programs reread the file. Snapshots carry the file's raw
 * values so they can be put back unchanged.
 */
#include "platform/KdePlasmaProxyPreferences.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include "platform/PosixProcessRunner.h"
#include "platform/XdgPaths.h"

namespace vlx::platform {

namespace {

const char* const proxyTypeKey = "ProxyType";
const char* const httpProxyKey = "httpProxy";
const char* const httpsProxyKey = "httpsProxy";
const char* const socksProxyKey = "socksProxy";
const char* const configScriptKey = "Proxy Config Script";
const char* const noProxyForKey = "NoProxyFor";
const char* const reversedExceptionKey = "ReversedException";

// What kreadconfig prints for a key the file does not hold; no value KDE writes looks like it.
const char* const absentMark = "\x01vantrel-absent\x01";

// Requires a regular file with execute permission for this process; a directory or a missing path
// is rejected, and an empty path fails stat.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Searches PATH from left to right, skipping empty entries, and returns the first executable
// match; empty when PATH is unset or nothing matches.
std::string findOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
    }
    return {};
}

// The injected tool when one is named, else KDE's tool of one generation that has both.
std::pair<std::string, std::string> resolveTools(const std::string& writeTool, const std::string& readTool) {
    // Naming either injected tool turns off the PATH search. A named tool that is not executable
    // comes back empty, which toolsAvailable() then treats as missing.
    if (!writeTool.empty() || !readTool.empty()) {
        return {isExecutableFile(writeTool) ? writeTool : std::string(),
                isExecutableFile(readTool) ? readTool : std::string()};
    }
    // Generation 5 is tried before 6, and a pair is taken only when both tools of the same
    // generation are found, so a kwriteconfig5 is never paired with a kreadconfig6.
    for (const char* generation : {"5", "6"}) {
        auto write = findOnPath(std::string("kwriteconfig") + generation);
        auto read = findOnPath(std::string("kreadconfig") + generation);
        if (!write.empty() && !read.empty()) return {write, read};
    }
    return {};
}

// Only a JSON integer other than zero counts; a boolean true, a string or an absent key reads as
// off.
bool isFlagSet(const nlohmann::json& configuration, const char* key) {
    auto it = configuration.find(key);
    return it != configuration.end() && it->is_number_integer() && it->get<long long>() != 0;
}

// KDE writes a proxy as its URL, a space and the port: "http://127.0.0.1 40440".
std::string proxyEntry(const nlohmann::json& configuration, const char* enable, const char* host, const char* port,
                       const char* scheme) {
    // A disabled or host-less proxy becomes the empty string, which is still written on commit and
    // so clears KDE's entry. Callers run holdsOnlyStorableValues first, which is what lets the
    // string and integer get calls below hold.
    if (!isFlagSet(configuration, enable)) return {};
    auto hostIt = configuration.find(host);
    auto portIt = configuration.find(port);
    std::string name = hostIt != configuration.end() ? hostIt->get<std::string>() : std::string();
    if (name.empty()) return {};
    if (name.find(':') != std::string::npos) name = "[" + name + "]";
    const int number = portIt != configuration.end() ? portIt->get<int>() : 0;
    return std::string(scheme) + "://" + name + " " + std::to_string(number);
}

// Host and port of a proxy entry in KDE's form, or in the older "scheme://host:port/".
std::pair<std::string, int> parseProxyEntry(std::string entry) {
    auto trim = [](std::string& s) {
        s.erase(0, s.find_first_not_of(" \t"));
        s.erase(s.find_last_not_of(" \t") + 1);
    };
    trim(entry);
    // The scheme is dropped whatever it is; the caller knows from the key which proxy this is.
    if (auto scheme = entry.find("://"); scheme != std::string::npos) entry.erase(0, scheme + 3);
    std::string host = entry, port;
    if (auto space = entry.find_last_of(" \t"); space != std::string::npos) {
        host = entry.substr(0, space);
        port = entry.substr(space + 1);
        trim(host);
    } else {
        // "host:port" or "[address]:port"; a bare IPv6 address has colons but no port.
        const auto close = entry.find(']');
        const auto colon = entry.rfind(':');
        // Without brackets, a port is present only when the string has exactly one colon:
        // "proxy:8080/" splits into "proxy" and "8080/", while "::1" stays whole as the host. With
        // brackets, the colon must follow the ']': "[::1]:3128" gives host "[::1]" and port
        // "3128".
        const bool hasPort =
            colon != std::string::npos && (close != std::string::npos ? colon > close : entry.find(':') == colon);
        if (hasPort) {
            host = entry.substr(0, colon);
            port = entry.substr(colon + 1);
        }
    }
    while (!host.empty() && host.back() == '/') host.pop_back();
    while (!port.empty() && port.back() == '/') port.pop_back();
    // Removes the brackets that proxyEntry adds around an IPv6 literal, so a host round-trips
    // through the two functions.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    int number = 0;
    // The port must be one to five digits and at most 65535; anything else, a missing port
    // included, becomes 0. The length check also keeps stoi from overflowing.
    if (!port.empty() && port.size() <= 5 && std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
        number = std::stoi(port);
        if (number > 65535) number = 0;
    }
    return {host, number};
}

void addProxy(nlohmann::json& configuration, bool manual, const std::string& entry, const char* enable,
              const char* hostKey, const char* portKey) {
    auto [host, port] = parseProxyEntry(entry);
    configuration[enable] = manual && !host.empty() && port != 0 ? 1 : 0;
    if (!host.empty()) {
        configuration[hostKey] = host;
        configuration[portKey] = port;
    }
}

// Values KDE can store: integer flags, strings, ports in 0-65535, exceptions without the
// comma that separates them.
bool holdsOnlyStorableValues(const nlohmann::json& configuration) {
    using namespace ProxyKeys;
    // Absent keys pass, but a present key of the wrong JSON type fails the whole configuration, so
    // fromConfiguration never reaches a get that would throw.
    for (const char* key : {httpEnable, httpsEnable, socksEnable, autoConfigEnable, excludeSimpleHostnames}) {
        auto it = configuration.find(key);
        if (it != configuration.end() && !it->is_number_integer()) return false;
    }
    for (const char* key : {httpProxy, httpsProxy, socksProxy, autoConfigURLString}) {
        auto it = configuration.find(key);
        if (it != configuration.end() && !it->is_string()) return false;
    }
    for (const char* key : {httpPort, httpsPort, socksPort}) {
        auto it = configuration.find(key);
        if (it == configuration.end()) continue;
        if (!it->is_number_integer() || it->get<long long>() < 0 || it->get<long long>() > 65535) return false;
    }
    // An exception containing a comma is refused because NoProxyFor joins exceptions with commas
    // and toConfiguration splits on them; such an exception would come back as two entries.
    auto exceptions = configuration.find(exceptionsList);
    if (exceptions != configuration.end()) {
        if (!exceptions->is_array()) return false;
        for (const auto& e : *exceptions) {
            if (!e.is_string() || e.get<std::string>().find(',') != std::string::npos) return false;
        }
    }
    return true;
}

// A start, wait or time-limit failure reports the runner's error text. Otherwise the text is the
// exit code, followed by the child's standard error with trailing line ends removed, e.g. "exit
// code 1".
std::string describe(const IProcessRunner::Result& result) {
    if (!result.started || !result.error.empty()) return result.error;
    std::string text = "exit code " + std::to_string(result.exitCode);
    std::string err = result.standardError;
    while (!err.empty() && (err.back() == '\n' || err.back() == '\r')) err.pop_back();
    if (!err.empty()) text += ": " + err;
    return text;
}

// The session bus as D-Bus clients find it, without starting one.
std::string sessionBusAddress() {
    // An address in the environment wins. Otherwise the per-user socket in the XDG runtime
    // directory is used, but only if it exists and is a socket; empty means no bus can be reached
    // without starting one.
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const std::string runtime = XdgPaths::runtimeDir();
    struct stat st {};
    if (!runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return "unix:path=" + runtime + "/bus";
    }
    return {};
}

struct ObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct ErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ContextUnref {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// A private connection's sources go to a context nobody iterates, never to the caller's
// loop, which may be the GUI thread's.
class PrivateContext {
public:
    // Pushed as the thread-default context for this object's lifetime and popped in the
    // destructor, so the object must outlive any connection made while it exists.
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    std::unique_ptr<GMainContext, ContextUnref> context_;
};

// KDE's scheduler tells every program using KIO to reread its proxy settings on this signal.
bool sendReparseSignal(std::string& error) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        error = "no session bus";
        return false;
    }
    // Declared before the connection so that it is destroyed after it: the connection is released
    // while the private context is still the default.
    PrivateContext context;
    GError* rawError = nullptr;
    // A connection of our own: the shared one would be started on demand, or by autolaunch.
    std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    // The connect, the emit and the flush can each set rawError. Because the chain stops at the
    // first failure, at most one of them does.
    bool ok = connection != nullptr;
    if (ok) {
        // Emitted with no destination, as a broadcast, with a single empty-string argument. The
        // flush sends the message out before the connection is closed.
        ok = g_dbus_connection_emit_signal(connection.get(), nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                           "reparseSlaveConfiguration", g_variant_new("(s)", ""), &rawError) &&
             g_dbus_connection_flush_sync(connection.get(), nullptr, &rawError);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    // The GError is freed on return; its message is copied into error before that happens.
    std::unique_ptr<GError, ErrorFree> failure(rawError);
    if (!ok) error = failure ? failure->message : "the signal was not sent";
    return ok;
}

} // namespace

KdePlasmaProxyPreferences::KdePlasmaProxyPreferences() : KdePlasmaProxyPreferences(Options()) {}

// Empty options fall back to the config home's kioslaverc, a lock file under the config home and a
// PosixProcessRunner. The tools are resolved only here, so tools installed later need a new
// object.
KdePlasmaProxyPreferences::KdePlasmaProxyPreferences(Options options)
    : configPath_(options.configPath.empty() ? XdgPaths::configHome() + "/kioslaverc" : std::move(options.configPath)),
      interfaces_(std::move(options.interfacesRoot)),
      lock_(options.lockPath.empty() ? XdgPaths::configHome() + "/vantrel/kde-proxy-preferences.lock"
                                     : std::move(options.lockPath)),
      runner_(options.runner ? std::move(options.runner) : std::make_shared<PosixProcessRunner>()),
      reporter_(std::move(options.reporter)) {
    std::tie(writeTool_, readTool_) = resolveTools(options.writeTool, options.readTool);
}

// Destruction calls unlock(), giving up the lock together with the session.
KdePlasmaProxyPreferences::~KdePlasmaProxyPreferences() { unlock(); }

bool KdePlasmaProxyPreferences::toolsAvailable() const { return !writeTool_.empty() && !readTool_.empty(); }

// Messages go to the injected reporter, or to standard output when none was given.
void KdePlasmaProxyPreferences::report(const std::string& line) const {
    if (reporter_) {
        reporter_(line);
    } else {
        std::cout << line << std::endl;
    }
}

// Returns true when the tools are missing, after reporting it, so callers can bail out with a
// single test.
bool KdePlasmaProxyPreferences::reportMissingTools() {
    if (toolsAvailable()) return false;
    report("KDE proxy settings cannot be changed: kwriteconfig5 and kreadconfig5 (or kwriteconfig6 and kreadconfig6) "
           "are not installed");
    return true;
}

bool KdePlasmaProxyPreferences::lock(bool wait) { return lock_.lock(wait); }

void KdePlasmaProxyPreferences::unlock() { lock_.unlock(); }

// Each interface becomes a service whose ID and interface name are both the interface's name. The
// result is nothing when the interfaces cannot be listed.
std::optional<std::vector<NetworkService>> KdePlasmaProxyPreferences::copyAllServices() {
    auto list = interfaces_.list();
    if (!list) return std::nullopt;
    std::vector<NetworkService> services;
    services.reserve(list->size());
    for (auto& entry : *list) services.push_back(NetworkService{entry.name, entry.name, entry.type});
    return services;
}

// Lists the interfaces anew on each call, so a service that has gone away stops being known.
bool KdePlasmaProxyPreferences::knowsService(const std::string& serviceID) {
    auto services = copyAllServices();
    if (!services) return false;
    return std::any_of(services->begin(), services->end(),
                       [&](const NetworkService& s) { return s.serviceID == serviceID; });
}

// The configuration belongs to the desktop, not to a service: every known service reads and stages
// the same one.
bool KdePlasmaProxyPreferences::hasProxiesProtocol(const std::string& serviceID) {
    return toolsAvailable() && knowsService(serviceID);
}

nlohmann::json KdePlasmaProxyPreferences::proxiesConfiguration(const std::string& serviceID) {
    if (!hasProxiesProtocol(serviceID)) return nullptr;
    // A staged edit is returned exactly as staged, not re-derived from the file. Otherwise the
    // file is read once and cached in read_ until a write resets it.
    if (pending_) return *pending_;
    if (!read_) read_ = readAll();
    if (!read_) return nullptr;
    return toConfiguration(*read_);
}

bool KdePlasmaProxyPreferences::setProxiesConfiguration(const std::string& serviceID,
                                                        const nlohmann::json& configuration) {
    if (!hasProxiesProtocol(serviceID)) return false;
    // An edit that KDE cannot store is refused and marks the session, so the following
    // commitChanges fails instead of writing nothing and reporting success.
    if (!fromConfiguration(configuration)) {
        refused_ = true;
        return false;
    }
    pending_ = configuration;
    return true;
}

bool KdePlasmaProxyPreferences::commitChanges() {
    if (reportMissingTools() || refused_) return false;
    // With nothing staged, the commit succeeds without writing, and applyChanges has nothing to
    // announce.
    if (!pending_) return true;
    auto wanted = fromConfiguration(*pending_);
    if (!wanted) return false;
    // Every translated key is written with a value, and none is deleted on commit.
    // ReversedException is among them only in manual mode, and ftpProxy and ProxyUrlDisplayFlags
    // are never touched.
    std::map<std::string, std::optional<std::string>> values(wanted->begin(), wanted->end());
    // The cache is dropped before writing, so a partly failed write leaves nothing stale to read.
    read_.reset();
    if (!writeAndVerify(values)) return false;
    // The edit stays staged when a write or a read-back fails.
    pending_.reset();
    committed_ = true;
    return true;
}

bool KdePlasmaProxyPreferences::applyChanges() {
    // Sends the signal only when a commit has written since the last apply. It always returns
    // true, because a failed signal is only reported.
    if (committed_) notifyRunningPrograms();
    committed_ = false;
    return true;
}

// Records every settings key in raw form, with null for a key the file lacks. A single failed read
// fails the whole snapshot.
std::optional<nlohmann::json> KdePlasmaProxyPreferences::desktopProxySnapshot() {
    if (reportMissingTools()) return std::nullopt;
    nlohmann::json snapshot = nlohmann::json::object();
    for (const auto& key : settingsKeys()) {
        auto value = readKey(key);
        if (!value) return std::nullopt;
        snapshot[key] = *value ? nlohmann::json(**value) : nlohmann::json(nullptr);
    }
    return snapshot;
}

bool KdePlasmaProxyPreferences::restoreDesktopProxySnapshot(const nlohmann::json& snapshot) {
    if (reportMissingTools()) return false;
    const auto& known = settingsKeys();
    std::map<std::string, std::optional<std::string>> values;
    // A non-object snapshot skips the loop. Any unknown key, or any value that is neither string
    // nor null, discards everything, and an empty result is refused, so only a snapshot made
    // wholly of KDE keys is written. Null values delete their keys.
    for (auto it = snapshot.is_object() ? snapshot.begin() : snapshot.end(); it != snapshot.end(); ++it) {
        if (std::find(known.begin(), known.end(), it.key()) == known.end() || !(it->is_string() || it->is_null())) {
            values.clear();
            break;
        }
        values[it.key()] = it->is_string() ? std::optional<std::string>(it->get<std::string>()) : std::nullopt;
    }
    if (values.empty()) {
        report("KDE proxy settings not restored: the saved settings are not KDE's");
        return false;
    }
    read_.reset();
    if (!writeAndVerify(values)) return false;
    // Unlike a commit, a restore tells running programs at once.
    notifyRunningPrograms();
    return true;
}

// Every key a commit may touch, plus ftpProxy and ProxyUrlDisplayFlags, which only snapshots
// carry, so a restore puts those back too.
const std::vector<std::string>& KdePlasmaProxyPreferences::settingsKeys() {
    static const std::vector<std::string> keys{proxyTypeKey,    httpProxyKey,         httpsProxyKey,
                                               "ftpProxy",      socksProxyKey,        configScriptKey,
                                               noProxyForKey,   reversedExceptionKey, "ProxyUrlDisplayFlags"};
    return keys;
}

// The outer nothing means the tool failed to run or exited nonzero; the inner nothing means the
// key is absent. A single trailing newline printed by the tool is stripped.
std::optional<std::optional<std::string>> KdePlasmaProxyPreferences::readKey(const std::string& key) {
    auto result = runner_->runCapturingOutput(
        readTool_, {"--file", configPath_, "--group", group, "--key", key, "--default", absentMark});
    if (!result.started || result.exitCode != 0) {
        report("Failed to read " + key + " of the KDE proxy settings: " + describe(result));
        return std::nullopt;
    }
    std::string value = std::move(result.standardOutput);
    if (!value.empty() && value.back() == '\n') value.pop_back();
    if (value == absentMark) return std::optional<std::string>();
    return std::optional<std::string>(std::move(value));
}

std::optional<KdePlasmaProxyPreferences::Entries> KdePlasmaProxyPreferences::readAll() {
    Entries entries;
    for (const auto& key : settingsKeys()) {
        auto value = readKey(key);
        if (!value) return std::nullopt;
        if (*value) entries[key] = **value;
    }
    return entries;
}

// A nullopt value deletes the key instead of writing an empty one.
bool KdePlasmaProxyPreferences::writeKey(const std::string& key, const std::optional<std::string>& value) {
    std::vector<std::string> arguments{"--file", configPath_, "--group", group, "--key", key};
    if (value) {
        // After "--" a value that starts with a dash is still a value.
        arguments.insert(arguments.end(), {"--", *value});
    } else {
        arguments.push_back("--delete");
    }
    auto result = runner_->runCapturingOutput(writeTool_, arguments);
    if (result.started && result.exitCode == 0) return true;
    report("Failed to write " + key + " of the KDE proxy settings: " + describe(result));
    return false;
}

bool KdePlasmaProxyPreferences::writeAndVerify(const std::map<std::string, std::optional<std::string>>& values) {
    // KDE programs may reread the file at any moment: they never see a proxy type whose
    // values are missing, since switching off goes first and switching on goes last.
    auto type = values.find(proxyTypeKey);
    // Setting ProxyType to "0", or deleting it, switches off and is written first; any other value
    // is written last. For example, {ProxyType "1", httpProxy, NoProxyFor} writes NoProxyFor, then
    // httpProxy, then ProxyType.
    const bool switchesOn = type != values.end() && type->second && *type->second != "0";
    std::vector<std::string> order;
    if (type != values.end() && !switchesOn) order.push_back(proxyTypeKey);
    for (const auto& [key, value] : values) {
        if (key != proxyTypeKey) order.push_back(key);
    }
    if (type != values.end() && switchesOn) order.push_back(proxyTypeKey);

    for (const auto& key : order) {
        if (!writeKey(key, values.at(key))) return false;
    }
    // Every key is read back only after all the writes, so a value KDE rewrote or dropped fails
    // the call; the writes already made remain in the file.
    for (const auto& key : order) {
        auto kept = readKey(key);
        if (!kept) return false;
        if (*kept != values.at(key)) {
            report("KDE did not keep " + key + " of its proxy settings in " + configPath_);
            return false;
        }
    }
    return true;
}

// A failed signal is only reported: the settings are already in the file, and the caller is not
// told.
void KdePlasmaProxyPreferences::notifyRunningPrograms() {
    std::string error;
    if (!sendReparseSignal(error)) {
        report("Failed to tell KDE programs to reload their proxy settings: " + error);
    }
}

nlohmann::json KdePlasmaProxyPreferences::toConfiguration(const Entries& entries) {
    using namespace ProxyKeys;
    auto valueOf = [&](const char* key) {
        auto it = entries.find(key);
        return it != entries.end() ? it->second : std::string();
    };
    // ProxyType 1 means manual proxies and 2 an automatic configuration script; any other number
    // turns on neither.
    int type = 0;
    try {
        type = std::stoi(valueOf(proxyTypeKey));
    } catch (const std::exception&) {
        type = 0;  // absent or not a number: KDE's own default, no proxy
    }
    const bool manual = type == 1;
    nlohmann::json configuration = nlohmann::json::object();
    addProxy(configuration, manual, valueOf(httpProxyKey), httpEnable, httpProxy, httpPort);
    addProxy(configuration, manual, valueOf(httpsProxyKey), httpsEnable, httpsProxy, httpsPort);
    addProxy(configuration, manual, valueOf(socksProxyKey), socksEnable, socksProxy, socksPort);
    configuration[autoConfigEnable] = type == 2 ? 1 : 0;
    if (auto script = valueOf(configScriptKey); !script.empty()) configuration[autoConfigURLString] = script;
    std::vector<std::string> exceptions;
    std::stringstream list(valueOf(noProxyForKey));
    std::string item;
    while (std::getline(list, item, ',')) {
        item.erase(0, item.find_first_not_of(" \t"));
        item.erase(item.find_last_not_of(" \t") + 1);
        if (!item.empty()) exceptions.push_back(item);
    }
    configuration[exceptionsList] = exceptions;
    return configuration;
}

std::optional<KdePlasmaProxyPreferences::Entries> KdePlasmaProxyPreferences::fromConfiguration(
    const nlohmann::json& configuration) {
    using namespace ProxyKeys;
    // Refusing the whole configuration when any value cannot be stored keeps the get calls below
    // from throwing.
    if (!configuration.is_object() || !holdsOnlyStorableValues(configuration)) return std::nullopt;
    Entries entries;
    std::string type = "0";
    // An automatic configuration script wins over manual proxies when both are enabled.
    if (isFlagSet(configuration, autoConfigEnable)) {
        type = "2";
    } else if (isFlagSet(configuration, httpEnable) || isFlagSet(configuration, httpsEnable) ||
               isFlagSet(configuration, socksEnable)) {
        type = "1";
    }
    entries[proxyTypeKey] = type;
    entries[httpProxyKey] = proxyEntry(configuration, httpEnable, httpProxy, httpPort, "http");
    // The HTTPS proxy is written with the http scheme as well.
    entries[httpsProxyKey] = proxyEntry(configuration, httpsEnable, httpsProxy, httpsPort, "http");
    entries[socksProxyKey] = proxyEntry(configuration, socksEnable, socksProxy, socksPort, "socks");
    auto url = configuration.find(autoConfigURLString);
    entries[configScriptKey] = url != configuration.end() ? url->get<std::string>() : std::string();
    std::string exceptions;
    if (auto list = configuration.find(exceptionsList); list != configuration.end()) {
        for (const auto& e : *list) exceptions += (exceptions.empty() ? "" : ",") + e.get<std::string>();
    }
    entries[noProxyForKey] = exceptions;
    // A reversed list would send only the exceptions through the proxy.
    if (type == "1") entries[reversedExceptionKey] = "false";
    return entries;
}

} // namespace vlx::platform
