/*
 * Runs the connection sequence to the remote proxy. toggleVantrel claims the connecting state,
 * then startProxy makes up to maxRetries attempts; each one fetches the configuration, starts a
 * fresh local NioServer, checks the internet through it and finally points the system traffic at
 * it. stopProxy is the single teardown path, used between attempts, on disconnect, at exit and in
 * the constructor. mutex_ guards the status, listener, server pointer and last connection data.
 * serverMutex_ keeps starts and stops of the local server from interleaving and is always taken
 * before mutex_ when both are held. The user hears of results only through uiCallbacks_, as icons
 * and localized tool-tips.
 */
#include "connection/VantrelManager.h"

#include <cerrno>
#include <system_error>

#include "connection/InternetChecker.h"
#include "connection/LinkValidator.h"
#include "core/ISleeper.h"
#include "core/LogValue.h"
#include "core/UnprivilegedPorts.h"
#include "proxy/NioServer.h"

namespace vlx {

using namespace std::chrono_literals;

VantrelManager::VantrelManager(std::shared_ptr<IUICallbacks> uiCallbacks, Services services, Dependencies dependencies)
    : logger_(std::move(services.logger)),
      localizer_(std::move(services.localizer)),
      systemSettingsManager_(std::move(services.systemSettingsManager)),
      internetChecker_(dependencies.internetChecker ? std::move(dependencies.internetChecker)
                                                    : std::make_shared<InternetChecker>(logger_)),
      uiCallbacks_(std::move(uiCallbacks)),
      sleeper_(dependencies.sleeper ? std::move(dependencies.sleeper) : ThreadSleeper::shared()),
      httpClient_(std::move(dependencies.httpClient)) {
    // A previous run may have left the system pointed at a port nobody listens on, or the
    // user's own proxy settings saved aside; whatever mode is stored, put that right first.
    systemSettingsManager_->repairForwardingLeftBehind();
    // onConnect_ is still empty here, so this only drops any server and sets the system forwarding
    // to DISABLED.
    stopProxy();
}

VantrelManager::~VantrelManager() = default;

VlxStatus VantrelManager::status() const {
    std::lock_guard lock(mutex_);
    return vlxStatus_;
}

void VantrelManager::setStatus(VlxStatus status) {
    std::lock_guard lock(mutex_);
    vlxStatus_ = status;
}

bool VantrelManager::proxyEnabled() const { return status() == VlxStatus::connected; }

std::optional<RunningConnection> VantrelManager::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

void VantrelManager::setConnectionListener(std::function<void(bool)> listener) {
    std::lock_guard lock(mutex_);
    onConnect_ = std::move(listener);
}

VlxStatus VantrelManager::toggleVantrel(const std::shared_ptr<VlxSettings>& settings, bool showNotifications) {
    VlxStatus found;
    {
        // One indivisible test-and-set: two toggles at once start one sequence.
        std::lock_guard lock(mutex_);
        found = vlxStatus_;
        // Only a disconnected manager moves to connecting here; connected and connecting stay as
        // they are. The switch below acts on the value seen under the lock, not on a later read.
        if (found == VlxStatus::disconnected) vlxStatus_ = VlxStatus::connecting;
    }
    switch (found) {
    case VlxStatus::connected:
        logger_->logMessage("Stoping vantrel");
        disconnect(showNotifications);
        break;
    // Another toggle's sequence is in progress, so this call only returns the current state.
    case VlxStatus::connecting: break;
    case VlxStatus::disconnected: {
        logger_->logMessage("Starting vantrel...");
        bool ok = startProxy(settings, showNotifications);
        std::function<void(bool)> listener;
        {
            std::lock_guard lock(mutex_);
            listener = onConnect_;
        }
        // The listener is copied out under the lock and called outside it, so a listener that
        // calls back into the manager cannot deadlock on the non-recursive mutex_.
        if (listener) listener(ok);
        // The status leaves connecting only after the listener has run. Each retry's
        // stopProxy(true) kept it at connecting until here.
        setStatus(ok ? VlxStatus::connected : VlxStatus::disconnected);
        break;
    }
    }
    return status();
}

bool VantrelManager::startProxy(const std::shared_ptr<VlxSettings>& settings, bool showNotifications) {
    // The validator receives the UI callbacks and localizer; no notification is shown here for a
    // rejected link.
    if (!LinkValidator::validateCredentialsLink(settings->credentialsLink(), *uiCallbacks_, *localizer_)) return false;
    // Only noInternetViaVlx loops; every other result returns from inside the switch. So the code
    // after the loop runs only after maxRetries (3) attempts that all failed the check through the
    // proxy.
    for (int attempt = 1; attempt <= maxRetries; ++attempt) {
        uiCallbacks_->startLoadingAnimation();
        if (attempt > 1) logger_->logMessage("Internet check failed, reconnect...");
        const RunningConnection connection{settings->port(), settings->credentialsLink()};
        switch (tryStartProxy(settings, connection, showNotifications)) {
        case VlxConnectionResult::connected: return true;
        case VlxConnectionResult::noInternetViaVlx:
            // Tears down this attempt's server and forwarding but keeps the status at connecting,
            // so a concurrent toggle still sees a sequence in progress and does nothing.
            stopProxy(true);
            sleeper_->sleep(500ms);
            continue;
        case VlxConnectionResult::accountRefused:
            // Another attempt would only send the same account to be refused again.
            logger_->logMessage("The remote proxy refused the account, aborting...");
            stopProxy(true);
            uiCallbacks_->onProxyChanged(false);
            showErrorNotification("ProxyAccountRefused");
            return false;
        // The fetcher has said what went wrong with the configuration.
        case VlxConnectionResult::vlxError: return false;
        case VlxConnectionResult::localServerError: showErrorNotification("LocalServerError"); return false;
        case VlxConnectionResult::localPortNotAllowed: showLocalPortNotAllowed(connection.port); return false;
        case VlxConnectionResult::localServerFailed: showErrorNotification("LocalServerFailed"); return false;
        // The reply said expired, and tryStartProxy has already shown the server's message when
        // notifications are on.
        case VlxConnectionResult::subscribtionExpired: return false;
        case VlxConnectionResult::timeout: showErrorNotification("TimeoutFriendly"); return false;
        case VlxConnectionResult::noInternet: showErrorNotification("NoInternet"); return false;
        case VlxConnectionResult::noVlxAccess: showErrorNotification("ConnectionFailed"); return false;
        case VlxConnectionResult::vlxForbidden: showErrorNotification("AccessRestricted"); return false;
        }
    }
    // With maxRetries at 3 this logs "Internet check failed 3 times, aborting...".
    logger_->logMessage("Internet check failed " + std::to_string(maxRetries) + " times, aborting...");
    uiCallbacks_->onProxyChanged(false);
    showErrorNotification("ConnectionFailedFriendly");
    return false;
}

VlxConnectionResult VantrelManager::tryStartProxy(const std::shared_ptr<VlxSettings>& settings,
                                                  const RunningConnection& connection, bool showNotifications) {
    // A new fetcher is made for each attempt and shares this manager's callbacks, so for vlxError
    // its own failure tool-tip is the only one shown.
    VantrelFetcher fetcher(uiCallbacks_, logger_, localizer_, httpClient_);
    auto record = fetcher.fetchCredentialsAsync(connection.credentialsLink);
    if (!record) return VlxConnectionResult::vlxError;

    const auto& message = record->message;
    // Expired is checked before any local server starts, so there is nothing to tear down on this
    // path.
    if (message.type == StatusMessageType::expired) {
        if (showNotifications) showMessageToolTip(message.type, message.text);
        return VlxConnectionResult::subscribtionExpired;
    }

    {
        std::lock_guard lock(mutex_);
        // Stored before the local server starts, so traceRoute has the server address even when
        // this attempt fails later.
        ip_ = record->server;
    }

    if (const auto started = startLocalServer(connection.port, *record); started != VlxConnectionResult::connected) {
        return started;
    }
    {
        std::lock_guard lock(mutex_);
        // Set once the server is up but before the internet check, so it is already set during a
        // check that may still fail; stopProxy clears it.
        running_ = connection;
    }
    // Any result other than connected is returned unchanged: noInternetViaVlx makes startProxy
    // retry, and the others end the start.
    if (const auto reached = internetChecker_->isInternetAvailableViaProxy(connection.port, record->server);
        reached != VlxConnectionResult::connected) {
        return reached;
    }
    // Forwarding is switched only after the proxy has been shown to reach the internet, so a
    // failing attempt does not point the system at it here.
    forwardSystemTraffic(*settings, connection.port, message, showNotifications);
    uiCallbacks_->onProxyChanged(true);
    return VlxConnectionResult::connected;
}

namespace {
// What a failed start of the local server means for the user, from its error.
VlxConnectionResult localServerFailure(const Error& error) {
    // The socket layer's own category, or the standard library's.
    const bool fromTheSystem = error.domain() == "asio.system" || error.domain() == std::system_category().name() ||
                               error.domain() == std::generic_category().name();
    // EADDRINUSE means another program holds the port, and EACCES means it may not be bound (such
    // as a privileged port). The codes are compared only for system-style domains, because the
    // same number means something else in other domains.
    if (fromTheSystem && error.code() == EADDRINUSE) return VlxConnectionResult::localServerError;
    if (fromTheSystem && error.code() == EACCES) return VlxConnectionResult::localPortNotAllowed;
    // Any other code, or any code from another domain, counts as a general failure.
    return VlxConnectionResult::localServerFailed;
}
}  // namespace

VlxConnectionResult VantrelManager::startLocalServer(int port, const VantrelFetcher::ProxySettings& record) {
    std::string startError;
    // Stays localServerFailed for exceptions that are not VlxException, since those carry no error
    // to map.
    VlxConnectionResult failure = VlxConnectionResult::localServerFailed;
    bool started = false;
    bool running = false;
    {
        // Held across creation, start and the one-second wait. A stopProxy on another thread
        // therefore waits until this start has finished instead of stopping a half-started server.
        std::lock_guard serverLock(serverMutex_);
        auto server = std::make_unique<NioServer>(logger_);
        // The raw pointer stays valid after the move because serverMutex_ is held, and only code
        // holding it (this method and stopProxy) replaces or releases proxyServer_.
        NioServer* raw = server.get();
        {
            std::lock_guard lock(mutex_);
            // Published before start(), so even a failed start leaves the server for the next
            // stopProxy to stop and release.
            proxyServer_ = std::move(server);
        }
        try {
            raw->start(port, record.server, static_cast<int>(record.server_port), record.userprofile,
                       record.server_password);
            started = true;
        } catch (const VlxException& e) {
            startError = e.error().localizedDescription();
            failure = localServerFailure(e.error());
        } catch (const std::exception& e) {
            startError = Error::fromException(e).localizedDescription();
        }
        if (started) {
            // A returned start() is not enough: after one second the server is asked again, which
            // catches one that stopped right after starting.
            sleeper_->sleep(1000ms);
            running = raw->running();
        }
    }
    if (!started) {
        logger_->logMessage("Failed to start vantrel server: " + logValue::oneLine(startError));
        return failure;
    }
    if (!running) {
        logger_->logMessage("vantrel server failed to start");
        return VlxConnectionResult::localServerFailed;
    }
    logger_->logMessage("vantrel server started successfully");
    return VlxConnectionResult::connected;
}

void VantrelManager::showLocalPortNotAllowed(int port) {
    // Refused at a port open to everyone: something else than the port's number (a
    // security policy), which the log names.
    if (port >= UnprivilegedPorts::start()) return showErrorNotification("LocalServerFailed");
    std::string text = localizer_->getLocalizedString("LocalPortNotAllowed");
    // "%@" in turn: the port, then the lowest port open to everyone.
    for (const int value : {port, UnprivilegedPorts::start()}) {
        // Each value fills the first remaining "%@". If start() were 1024, port 80 would turn
        // "Port %@ ... from %@" into "Port 80 ... from 1024". A text with fewer markers simply
        // drops the extra values.
        if (auto at = text.find("%@"); at != std::string::npos) text.replace(at, 2, std::to_string(value));
    }
    uiCallbacks_->showToolTip(text, ToolTipType::error);
}

void VantrelManager::forwardSystemTraffic(const VlxSettings& settings, int port, const VantrelFetcher::Message& message,
                                          bool showNotifications) {
    // The system settings first: a failed switch must not be reported as success. The
    // local proxy stays up (it also serves other devices) and the user is warned.
    const bool forwarded =
        systemSettingsManager_->setSystemTrafficForwardingAsync(settings.systemTrafficForwarding(), port).get();
    {
        std::lock_guard lock(mutex_);
        forwardingFailed_ = !forwarded;
    }
    if (!forwarded) {
        logger_->logMessage("System traffic forwarding could not be switched on; the local proxy runs without it");
        uiCallbacks_->changeIcon(IconState::warn);
        // The warning icon and tool-tip replace the server's status message, even when
        // notifications are off.
        showNotification("SystemTrafficForwardingError", ToolTipType::warning);
    } else if (showNotifications) {
        showMessageToolTip(message.type, message.text);
    } else {
        // Without notifications only the icon changes; with them, showMessageToolTip sets the icon
        // from the status.
        uiCallbacks_->changeIcon(IconState::ok);
    }
}

void VantrelManager::showMessageToolTip(StatusMessageType type, const std::string& text) {
    // An unknown status goes to the user interface with its own number, as int.
    const int number = static_cast<int>(type);
    // Warn stays for expiresSoon and for unknown statuses; only ok and expired change it.
    IconState icon = IconState::warn;
    auto toolTipType = static_cast<ToolTipType>(number);
    switch (type) {
    case StatusMessageType::ok:
        logger_->logMessage("status: ok (1)");
        icon = IconState::ok;
        toolTipType = ToolTipType::success;
        break;
    case StatusMessageType::expiresSoon:
        logger_->logMessage("status: expires soon (2)");
        toolTipType = ToolTipType::warning;
        break;
    case StatusMessageType::expired:
        logger_->logMessage("status: expired (3)");
        icon = IconState::exp;
        toolTipType = ToolTipType::error;
        break;
    default: logger_->logMessage("status: unknown " + std::to_string(number)); break;
    }
    uiCallbacks_->changeIcon(icon);
    std::string shown = text;
    // Only an empty server text falls back to a localized one; any text the server sent is shown
    // as it is.
    if (shown.empty()) {
        // An expired subscription must not read "Connected".
        shown =
            localizer_->getLocalizedString(type == StatusMessageType::expired ? "SubscriptionExpired" : "Connected");
    }
    uiCallbacks_->showToolTip(shown, toolTipType);
}

void VantrelManager::disconnect(bool showNotifications) {
    stopProxy();
    uiCallbacks_->changeIcon(IconState::idle);
    uiCallbacks_->onProxyChanged(false);
    // stopProxy has already set disconnected; this sets it again after the icon and proxy
    // callbacks.
    setStatus(VlxStatus::disconnected);
    if (showNotifications) showInfoNotification("Disconnected");
}

void VantrelManager::stopProxy(bool keepConnecting) {
    std::unique_ptr<NioServer> server;
    {
        // Waits out any start in progress, so the server taken here is either fully started or
        // absent.
        std::lock_guard serverLock(serverMutex_);
        {
            std::lock_guard lock(mutex_);
            // Ownership leaves proxyServer_ under mutex_, but the stop runs outside mutex_ (still
            // inside serverMutex_), so status reads are not blocked by a slow stop.
            server = std::move(proxyServer_);
            running_.reset();
        }
        if (server) server->stop();
        server.reset();
    }
    std::function<void(bool)> listener;
    {
        std::lock_guard lock(mutex_);
        // Between retries keepConnecting leaves the status at connecting, so toggles in that
        // window do nothing.
        if (!keepConnecting) vlxStatus_ = VlxStatus::disconnected;
        listener = onConnect_;
    }
    // Every stop tells the listener false, including each stop between retries.
    if (listener) listener(false);
    // Switched off after every stop, even when forwarding was never switched on.
    systemSettingsManager_->setSystemTrafficForwarding(SystemTrafficForwarding::DISABLED, 0);
}

void VantrelManager::onExit() { stopProxy(); }

void VantrelManager::refreshConfig(const std::shared_ptr<VlxSettings>& settings) {
    // A connecting or disconnected manager returns at once, with no message.
    if (status() != VlxStatus::connected) return;
    logger_->logMessage("Refreshing config...");
    // The reconnect below fetches a fresh configuration. With notifications off, a success only
    // sets the icon, so the ConfigUpdated notice further down is the one the user sees.
    disconnect(false);
    sleeper_->sleep(500ms);
    // Normally takes the connect branch, since disconnect has just set the status to disconnected.
    toggleVantrel(settings, false);
    sleeper_->sleep(500ms);
    bool forwardingFailed = false;
    {
        std::lock_guard lock(mutex_);
        forwardingFailed = forwardingFailed_;
    }
    // Three outcomes: connected but without system forwarding (log only), fully connected, or not
    // connected.
    if (status() == VlxStatus::connected && forwardingFailed) {
        // The reconnect has shown its warning; success would hide that the system proxy
        // still does not point here.
        logger_->logMessage("Configuration updated, but the system proxy still does not point at the local proxy");
    } else if (status() == VlxStatus::connected) {
        uiCallbacks_->changeIcon(IconState::ok);
        showInfoNotification("ConfigUpdated");
    } else {
        showErrorNotification("ConfigUpdateFailed");
    }
}

void VantrelManager::traceRoute(std::function<void()> onDiagnisticsCompleted) {
    std::optional<std::string> ip;
    {
        std::lock_guard lock(mutex_);
        ip = ip_;
    }
    // No ip_ exists before the first fetched configuration. The caller's completion still runs in
    // this case.
    if (!ip) {
        logger_->logMessage("No server ip to trace");
        if (onDiagnisticsCompleted) onDiagnisticsCompleted();
        return;
    }
    // The trace may end after this manager is gone: hold what the completion needs.
    internetChecker_->traceRoute(
        *ip, [callbacks = uiCallbacks_, localizer = localizer_, done = std::move(onDiagnisticsCompleted)] {
            callbacks->showToolTip(localizer->getLocalizedString("DiagnosticsCompleted"), ToolTipType::information);
            if (done) done();
        });
}

void VantrelManager::showInfoNotification(const std::string& key) { showNotification(key, ToolTipType::information); }

void VantrelManager::showErrorNotification(const std::string& key) { showNotification(key, ToolTipType::error); }

// key is a localization key, not display text; every notification is worded by the localizer.
void VantrelManager::showNotification(const std::string& key, ToolTipType messageType) {
    uiCallbacks_->showToolTip(localizer_->getLocalizedString(key), messageType);
}

}  // namespace vlx
