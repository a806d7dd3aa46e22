/*
 * Presents each network interface under the sysfs root as a service, all sharing the desktop's
 * single proxy configuration kept in GSettings under the proxy schema and its http, https and
 * socks children. An edit is only staged in staged_; commitChanges turns the staged configuration
 * into Values, checks that the backend reaches other programs and that all keys it writes may be
 * written, then writes, flushes and reads everything back. Settings, reads, writes and the backend
 * are made under a private main context made current by GlibContextScope. Snapshots go through
 * GnomeProxyTree, or through GnomeUserKeyfile when GSETTINGS_BACKEND selects the key file.
 */
#include "platform/desktopproxy/GnomeProxyPreferences.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <tuple>

#define G_SETTINGS_ENABLE_BACKEND
#include <gio/gio.h>
#include <gio/gsettingsbackend.h>

#include "platform/desktopproxy/GnomeProxyTree.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/GlibContextScope.h"
#include "platform/session/GlibOwned.h"

namespace vlx::platform {

namespace {
using SettingsPtr = glib::Object<GSettings>;
using VariantPtr = glib::Variant;

// A null string reads as ""; glib::Text frees GLib's copy.
std::string getString(GSettings* settings, const char* key) {
    glib::Text value(g_settings_get_string(settings, key));
    return value ? std::string(value.get()) : std::string();
}

// Copies the null-terminated array; a null array gives an empty vector.
std::vector<std::string> getStrv(GSettings* settings, const char* key) {
    glib::Texts value(g_settings_get_strv(settings, key));
    std::vector<std::string> out;
    for (gchar** it = value.get(); it && *it; ++it) out.emplace_back(*it);
    return out;
}

// g_settings_set_strv wants a null-terminated array; its pointers borrow the buffers of values for
// the call.
bool setStrv(GSettings* settings, const char* key, const std::vector<std::string>& values) {
    std::vector<const gchar*> raw;
    raw.reserve(values.size() + 1);
    for (const auto& v : values) raw.push_back(v.c_str());
    raw.push_back(nullptr);
    return g_settings_set_strv(settings, key, raw.data());
}

// The proxy settings and their http, https and socks parts, over one backend.
std::array<SettingsPtr, 4> openSettings(GSettingsBackend* backend, const std::array<GSettingsSchema*, 4>& schemas) {
    // One GSettings per schema, in the order given (callers pass root, http, https, socks); a null
    // backend makes GIO use its default one.
    std::array<SettingsPtr, 4> settings;
    for (size_t i = 0; i < schemas.size(); ++i) settings[i].reset(g_settings_new_full(schemas[i], backend, nullptr));
    return settings;
}

GSettingsSchema* lookupSchema(const std::string& id) {
    // TRUE also searches the parent sources; a schema not installed, or no schema source at all,
    // gives nullptr, which proxiesAvailable then reports.
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    return source ? g_settings_schema_source_lookup(source, id.c_str(), TRUE) : nullptr;
}

// mode, autoconfig-url and ignore-hosts, and the host and port of http, https and socks.
constexpr size_t writtenKeyCount = 9;
}  // namespace

// Deleters for the owning pointers: each object arrives with a reference of its own, which these
// drop.
void GnomeProxyPreferences::SchemaUnref::operator()(GSettingsSchema* schema) const { g_settings_schema_unref(schema); }
void GnomeProxyPreferences::BackendUnref::operator()(GSettingsBackend* backend) const { g_object_unref(backend); }

void GnomeProxyPreferences::ContextUnref::operator()(GMainContext* context) const { g_main_context_unref(context); }

GnomeProxyPreferences::GnomeProxyPreferences(std::string schemaId, std::string interfacesRoot, std::string lockPath,
                                             LineReporter::Function reporter)
    : context_(g_main_context_new()),
      interfaces_(std::move(interfacesRoot)),
      lock_(lockPath.empty() ? XdgPaths::configHome() + "/vantrel/network-preferences.lock" : std::move(lockPath)),
      reporter_(std::move(reporter)) {
    // Each lookup may fail on its own; any null one makes proxiesAvailable false.
    root_.reset(lookupSchema(schemaId));
    http_.reset(lookupSchema(schemaId + ".http"));
    https_.reset(lookupSchema(schemaId + ".https"));
    socks_.reset(lookupSchema(schemaId + ".socks"));
    // GIO settles its default backend once per process; the key file is chosen again for
    // every session so it follows the current $XDG_CONFIG_HOME, at the place GIO uses.
    const char* backend = std::getenv("GSETTINGS_BACKEND");
    // Only the exact value "keyfile" selects the key file; otherwise keyfilePath_ stays empty and
    // GIO's default backend is used.
    if (backend && std::strcmp(backend, "keyfile") == 0) {
        keyfilePath_ = XdgPaths::configHome() + "/glib-2.0/settings/keyfile";
    }
}

GSettingsBackend* GnomeProxyPreferences::backend() {
    // Made on first use: listing services alone needs none.
    if (!backend_ && !keyfilePath_.empty()) {
        // Made under the private context so its file monitor attaches there, not to the caller's
        // loop.
        GlibContextScope scope(context_.get());
        backend_.reset(g_keyfile_settings_backend_new(keyfilePath_.c_str(), "/", nullptr));
    }
    return backend_.get();
}

GnomeProxyPreferences::~GnomeProxyPreferences() { unlock(); }

bool GnomeProxyPreferences::proxiesAvailable() const { return root_ && http_ && https_ && socks_; }

bool GnomeProxyPreferences::lock(bool wait) { return lock_.lock(wait); }

std::string GnomeProxyPreferences::lockFailure() const { return lock_.failure(); }

void GnomeProxyPreferences::unlock() { lock_.unlock(); }

std::optional<std::vector<NetworkService>> GnomeProxyPreferences::copyAllServices() {
    // No list when the interfaces cannot be read, so no service is known.
    auto list = interfaces_.list();
    if (!list) return std::nullopt;
    std::vector<NetworkService> services;
    services.reserve(list->size());
    for (auto& entry : *list) {
        // The interface name serves as both the service ID and its name.
        services.push_back(NetworkService{entry.name, entry.name, entry.type});
    }
    return services;
}

// Lists the interfaces anew on each call, so an interface that appeared or vanished counts at
// once.
bool GnomeProxyPreferences::knowsService(const std::string& serviceID) {
    auto services = copyAllServices();
    if (!services) return false;
    for (const auto& s : *services) {
        if (s.serviceID == serviceID) return true;
    }
    return false;
}

bool GnomeProxyPreferences::hasProxiesProtocol(const std::string& serviceID) {
    return proxiesAvailable() && knowsService(serviceID);
}

nlohmann::json GnomeProxyPreferences::proxiesConfiguration(const std::string& serviceID) {
    if (!hasProxiesProtocol(serviceID)) return nullptr;
    // A staged edit is read back before it is committed, the same one for every interface.
    if (staged_.pending()) return *staged_.pending();
    return Values::toConfiguration(read());
}

bool GnomeProxyPreferences::setProxiesConfiguration(const std::string& serviceID, const nlohmann::json& configuration) {
    // staged_ accepts only what GnomeProxyValues can parse; nothing is staged for an unknown
    // service.
    return hasProxiesProtocol(serviceID) && staged_.stage(configuration);
}

bool GnomeProxyPreferences::commitChanges() {
    // Without the schema there is no desktop configuration to change, edits or not.
    if (!staged_.committable() || !proxiesAvailable()) return false;
    // Nothing staged: success with nothing written.
    if (!staged_.pending()) return true;
    auto wanted = Values::fromConfiguration(*staged_.pending());
    if (!wanted || !backendReachesDesktop()) return false;
    // A half-written change would send programs to the local proxy while the switch counts
    // as failed: every key is checked before the first one is written.
    std::string refused;
    // Example: with mode locked, 8 of 9 keys are writable, refused names the proxy schema id and
    // "mode", and nothing is written.
    if (writableKeys(refused) != writtenKeyCount) {
        reporter_("The GNOME proxy settings were not changed: " + refused +
                  " cannot be written (locked, or no user settings database)");
        return false;
    }
    // A failed write returns before written(), so the edit stays staged.
    if (!write(*wanted)) return false;
    {
        GlibContextScope scope(context_.get());
        g_settings_sync();
    }
    // Reading after the flush catches writes the backend dropped.
    if (read() != *wanted) return false;
    staged_.written();
    return true;
}

bool GnomeProxyPreferences::applyChanges() {
    // GNOME acts on a value as soon as it is stored; only a last flush is left to do.
    g_settings_sync();
    return true;
}

bool GnomeProxyPreferences::backendReachesDesktop() {
    if (backend()) return true;
    // The default backend arrives with a reference, dropped once its type name is taken; the
    // memory and null backends keep values from every other program.
    GSettingsBackend* backend = g_settings_backend_get_default();
    if (!backend) return false;
    std::string type = G_OBJECT_TYPE_NAME(backend);
    g_object_unref(backend);
    return type != "GMemorySettingsBackend" && type != "GNullSettingsBackend";
}

std::optional<nlohmann::json> GnomeProxyPreferences::desktopProxySnapshot() {
    if (!proxiesAvailable() || !backendReachesDesktop()) return std::nullopt;
    if (!keyfilePath_.empty()) {
        GlibContextScope scope(context_.get());
        // The tree tells which keys to take; their values come from the key file.
        return GnomeUserKeyfile(keyfilePath_).snapshot(GnomeProxyTree(root_.get(), backend()).parts());
    }
    std::string refused;
    // No writable key means no user database; some locked keys still allow a snapshot.
    if (writableKeys(refused) == 0) {
        reporter_("The user's own GNOME proxy settings cannot be read: none of them can be written, so no user "
                  "settings database is in use");
        return std::nullopt;
    }
    GlibContextScope scope(context_.get());
    return GnomeProxyTree(root_.get(), backend()).snapshot();
}

bool GnomeProxyPreferences::restoreDesktopProxySnapshot(const nlohmann::json& snapshot) {
    if (!snapshot.is_object() || !proxiesAvailable() || !backendReachesDesktop()) return false;
    if (!keyfilePath_.empty()) {
        bool restored = false;
        {
            GlibContextScope scope(context_.get());
            restored = GnomeUserKeyfile(keyfilePath_).restore(GnomeProxyTree(root_.get(), backend()).parts(), snapshot);
        }
        // The backend's copy of the file is older than the file now: read it anew next time.
        backend_.reset();
        return restored;
    }
    GlibContextScope scope(context_.get());
    return GnomeProxyTree(root_.get(), backend()).restore(snapshot, reporter_);
}

std::optional<nlohmann::json> GnomeProxyPreferences::stagedDesktopProxyValues() {
    if (!staged_.pending() || !proxiesAvailable()) return std::nullopt;
    auto wanted = Values::fromConfiguration(*staged_.pending());
    if (!wanted) return std::nullopt;
    auto text = [](GVariant* floating) {
        // g_variant_new_* returns a floating reference; ref_sink takes it over so VariantPtr frees
        // the value after printing.
        VariantPtr value(g_variant_ref_sink(floating));
        return GnomeProxyTree::printed(value.get());
    };
    // The pointers borrow wanted's strings; the closing null lets g_variant_new_strv count them
    // when given -1.
    std::vector<const gchar*> hosts;
    for (const auto& host : wanted->ignoreHosts) hosts.push_back(host.c_str());
    hosts.push_back(nullptr);
    nlohmann::json values = nlohmann::json::object();
    // Keyed by schema id, each key printed as GVariant text, the layout a snapshot uses.
    values[g_settings_schema_get_id(root_.get())] = {
        {"mode", text(g_variant_new_string(wanted->mode.c_str()))},
        {"autoconfig-url", text(g_variant_new_string(wanted->autoconfigUrl.c_str()))},
        {"ignore-hosts", text(g_variant_new_strv(hosts.data(), -1))}};
    // Pairs each proxy schema with the host and port wanted for it.
    const std::tuple<GSettingsSchema*, const std::string*, int> proxies[] = {
        {http_.get(), &wanted->httpHost, wanted->httpPort},
        {https_.get(), &wanted->httpsHost, wanted->httpsPort},
        {socks_.get(), &wanted->socksHost, wanted->socksPort}};
    for (const auto& [schema, host, port] : proxies) {
        values[g_settings_schema_get_id(schema)] = {{"host", text(g_variant_new_string(host->c_str()))},
                                                    {"port", text(g_variant_new_int32(port))}};
    }
    return values;
}

// Opens fresh settings over the current backend on each call.
size_t GnomeProxyPreferences::writableKeys(std::string& refused) {
    GlibContextScope scope(context_.get());
    auto [root, http, https, socks] = openSettings(backend(), {root_.get(), http_.get(), https_.get(), socks_.get()});
    const std::pair<GSettings*, const char*> keys[] = {
        {root.get(), "mode"},  {root.get(), "autoconfig-url"}, {root.get(), "ignore-hosts"},
        {http.get(), "host"},  {http.get(), "port"},           {https.get(), "host"},
        {https.get(), "port"}, {socks.get(), "host"},          {socks.get(), "port"}};
    // Keeps the table in step with writtenKeyCount, which commitChanges compares against.
    static_assert(std::size(keys) == writtenKeyCount);
    size_t writable = 0;
    for (const auto& [settings, key] : keys) {
        if (g_settings_is_writable(settings, key)) {
            ++writable;
        } else if (refused.empty()) {
            refused = GnomeProxyTree::schemaIdOf(settings) + " " + key;
        }
    }
    return writable;
}

GnomeProxyPreferences::Values GnomeProxyPreferences::read() {
    GlibContextScope scope(context_.get());
    Values values;
    // Opened anew for each read, so the values come from the current backend.
    auto [root, http, https, socks] = openSettings(backend(), {root_.get(), http_.get(), https_.get(), socks_.get()});
    values.mode = getString(root.get(), "mode");
    values.autoconfigUrl = getString(root.get(), "autoconfig-url");
    values.ignoreHosts = getStrv(root.get(), "ignore-hosts");
    values.httpHost = getString(http.get(), "host");
    values.httpPort = g_settings_get_int(http.get(), "port");
    values.httpsHost = getString(https.get(), "host");
    values.httpsPort = g_settings_get_int(https.get(), "port");
    values.socksHost = getString(socks.get(), "host");
    values.socksPort = g_settings_get_int(socks.get(), "port");
    return values;
}

bool GnomeProxyPreferences::write(const Values& values) {
    GlibContextScope scope(context_.get());
    auto [root, http, https, socks] = openSettings(backend(), {root_.get(), http_.get(), https_.get(), socks_.get()});
    // clang 14 lets no lambda capture a structured binding: the lambdas take the objects
    // under plain names, kept alive by the bindings.
    GSettings* const rootSettings = root.get();
    GSettings* const httpSettings = http.get();
    GSettings* const httpsSettings = https.get();
    GSettings* const socksSettings = socks.get();
    // Each setter runs even after an earlier one failed, since the call comes before && ok; the
    // result is false when any failed.
    auto writeProxies = [&] {
        bool ok = g_settings_set_string(httpSettings, "host", values.httpHost.c_str());
        ok = g_settings_set_int(httpSettings, "port", values.httpPort) && ok;
        ok = g_settings_set_string(httpsSettings, "host", values.httpsHost.c_str()) && ok;
        ok = g_settings_set_int(httpsSettings, "port", values.httpsPort) && ok;
        ok = g_settings_set_string(socksSettings, "host", values.socksHost.c_str()) && ok;
        ok = g_settings_set_int(socksSettings, "port", values.socksPort) && ok;
        return ok;
    };
    auto writeMode = [&] {
        bool ok = g_settings_set_string(rootSettings, "autoconfig-url", values.autoconfigUrl.c_str());
        ok = setStrv(rootSettings, "ignore-hosts", values.ignoreHosts) && ok;
        ok = g_settings_set_string(rootSettings, "mode", values.mode.c_str()) && ok;
        return ok;
    };
    // Programs watching the settings never see a mode without the values it needs:
    // switching off goes first, switching on goes last.
    if (values.mode == "none") return writeMode() && writeProxies();
    return writeProxies() && writeMode();
}

}  // namespace vlx::platform
