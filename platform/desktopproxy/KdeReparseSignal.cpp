#include "platform/desktopproxy/KdeReparseSignal.h"

#include <cstdlib>

#include <sys/stat.h>

#include <gio/gio.h>

#include "platform/files/XdgPaths.h"
#include "platform/session/GlibContextScope.h"
#include "platform/session/GlibOwned.h"

namespace vlx::platform {

namespace {

// The session bus as D-Bus clients find it, without starting one.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    const std::string runtime = XdgPaths::runtimeDir();
    struct stat st {};
    if (!runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
        return "unix:path=" + runtime + "/bus";
    }
    return {};
}

}  // namespace

bool KdeReparseSignal::send(std::string& error) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        error = "no session bus";
        return false;
    }
    // A private connection's sources go to a context of its own, never to the caller's loop.
    GlibContextScope context;
    GError* rawError = nullptr;
    // A connection of our own: the shared one would be started on demand, or by autolaunch.
    glib::Object<GDBusConnection> connection(g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &rawError));
    bool ok = connection != nullptr;
    if (ok) {
        ok = g_dbus_connection_emit_signal(connection.get(), nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                           "reparseSlaveConfiguration", g_variant_new("(s)", ""), &rawError) &&
             g_dbus_connection_flush_sync(connection.get(), nullptr, &rawError);
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    }
    glib::Error failure(rawError);
    if (!ok) error = failure ? failure->message : "the signal was not sent";
    return ok;
}

}  // namespace vlx::platform
