#include "platform/desktopproxy/KdeReparseSignal.h"

#include <cstdlib>
#include <memory>

#include <sys/stat.h>

#include <gio/gio.h>

#include "platform/files/XdgPaths.h"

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
    PrivateContext() : context_(g_main_context_new()) { g_main_context_push_thread_default(context_.get()); }
    ~PrivateContext() { g_main_context_pop_thread_default(context_.get()); }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;

private:
    std::unique_ptr<GMainContext, ContextUnref> context_;
};

}  // namespace

bool KdeReparseSignal::send(std::string& error) {
    const std::string address = sessionBusAddress();
    if (address.empty()) {
        error = "no session bus";
        return false;
    }
    PrivateContext context;
    GError* rawError = nullptr;
    // A connection of our own: the shared one would be started on demand, or by autolaunch.
    std::unique_ptr<GDBusConnection, ObjectUnref> connection(g_dbus_connection_new_for_address_sync(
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
    std::unique_ptr<GError, ErrorFree> failure(rawError);
    if (!ok) error = failure ? failure->message : "the signal was not sent";
    return ok;
}

}  // namespace vlx::platform
