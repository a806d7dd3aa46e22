/*
 * Sends desktop notifications over the session bus's freedesktop notification service and passes
 * clicks on them to a delegate. Calls to the service run one after another on a queue, while the
 * constructor subscribes to the service's signals, which arrive in the two slots. A notification
 * shown by add leaves its id and body in a map. A click with the default action looks the id up
 * and hands the body to the delegate, and a close removes the entry. The mutex guards that map and
 * the delegate, which the queued calls and the slots both touch.
 */
#include "app/notifications/FreedesktopNotificationCenter.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include "app/notifications/BusDaemon.h"
#include "app/notifications/NotificationDelegate.h"

namespace vlx {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage callService(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    // Blocks the queue, not the caller, for at most callTimeoutMs per call.
    return QDBusConnection::sessionBus().call(call, QDBus::Block, FreedesktopNotificationCenter::callTimeoutMs);
}

std::string errorText(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ErrorMessage) {
        return (reply.errorName() + QStringLiteral(": ") + reply.errorMessage()).toStdString();
    }
    // Reached when the reply is neither an error nor usable, for instance a reply without
    // arguments.
    return "unexpected reply from the notification service";
}

}  // namespace

FreedesktopNotificationCenter::FreedesktopNotificationCenter(QObject* parent)
    : QObject(parent), queue_(std::make_unique<SerialQueue>()) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // These signals come for every program's notifications; the slots ignore ids this object did
    // not record.
    bus.connect(service, path, interface, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
    bus.connect(service, path, interface, QStringLiteral("NotificationClosed"), this,
                SLOT(onNotificationClosed(uint, uint)));
}

bool FreedesktopNotificationCenter::isServiceAvailable() {
    // Asked on the GUI thread: a hung bus must not freeze it.
    QDBusConnection bus = QDBusConnection::sessionBus();
    // The service counts as available when a program owns its name now, or when the bus can start
    // one on demand.
    return BusDaemon::hasOwner(bus, service) || BusDaemon::activatableNames(bus).contains(service);
}

FreedesktopNotificationCenter::~FreedesktopNotificationCenter() {
    queue_.reset();  // finishes the calls already queued
}

void FreedesktopNotificationCenter::requestAuthorization(AuthorizationHandler handler) {
    // The desktop asks no permission: the service answering is the grant.
    queue_->post([handler = std::move(handler)] {
        // Any reply at all to the server-information call is the grant; an error or timeout
        // becomes a refusal with its reason.
        QDBusMessage reply = callService(QStringLiteral("GetServerInformation"), {});
        if (reply.type() == QDBusMessage::ReplyMessage) {
            handler(true, std::nullopt);
        } else {
            handler(false, errorText(reply));
        }
    });
}

void FreedesktopNotificationCenter::add(NotificationRequest request, CompletionHandler completion) {
    queue_->post([this, request = std::move(request), completion = std::move(completion)] {
        QVariantMap hints;
        hints.insert(QStringLiteral("category"), QString::fromStdString(request.categoryIdentifier));
        if (!request.imagePath.empty()) {
            hints.insert(QStringLiteral("image-path"),
                         QUrl::fromLocalFile(QString::fromStdString(request.imagePath)).toString());
        }
        if (request.defaultSound) hints.insert(QStringLiteral("sound-name"), QStringLiteral("message-new-instant"));
        // The arguments follow the notification specification in order: application name, 0 to
        // make a new notification rather than replace one, icon, summary, body, one action pair
        // with key "default" and an empty label, hints, and -1 to let the server choose how long
        // it stays.
        QDBusMessage reply = callService(QStringLiteral("Notify"),
                                         {QStringLiteral("vantrel"), 0u, QString::fromStdString(request.imagePath),
                                          QString::fromStdString(request.title), QString::fromStdString(request.body),
                                          QStringList{QStringLiteral("default"), QString()}, hints, -1});
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            {
                std::lock_guard lock(mutex_);
                // The id the service returns is recorded so a later click on this notification can
                // be matched and its body handed back.
                bodies_[reply.arguments().first().toUInt()] = request.body;
            }
            completion(std::nullopt);
        } else {
            completion(errorText(reply));
        }
    });
}

void FreedesktopNotificationCenter::setDelegate(std::shared_ptr<NotificationDelegate> delegate) {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void FreedesktopNotificationCenter::onActionInvoked(uint id, const QString& actionKey) {
    // Only a click on the notification itself, the "default" action, is handed on.
    if (actionKey != QStringLiteral("default")) return;
    std::shared_ptr<NotificationDelegate> delegate;
    std::string body;
    {
        std::lock_guard lock(mutex_);
        auto it = bodies_.find(id);
        if (it == bodies_.end()) return;  // another program's notification
        delegate = delegate_;
        body = it->second;
    }
    // The delegate is called after the lock is released, so it runs without holding the mutex.
    if (delegate) delegate->didReceive(body);
}

void FreedesktopNotificationCenter::onNotificationClosed(uint id, uint /*reason*/) {
    std::lock_guard lock(mutex_);
    // Once closed, the notification can send no more actions, so its body is no longer needed.
    bodies_.erase(id);
}

}  // namespace vlx
