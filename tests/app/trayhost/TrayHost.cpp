#include "TrayHost.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDateTime>

namespace vlx::test {

namespace {

// Blocks for up to 5000 ms; a failed or timed-out call comes back as an error message, so callers
// check the reply type rather than the arguments.
QDBusMessage call(const QString& service, const QString& path, const QString& interface, const QString& method,
                  const QList<QVariant>& arguments) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, 5000);
}

}  // namespace

bool TrayHost::start() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("NameOwnerChanged"), this,
                SLOT(nameOwnerChanged(QString, QString, QString)));
    // The object path is exported before the well-known name is claimed, so a client that sees the
    // name appear already finds the watcher; if exporting fails, the name is never claimed and
    // start() returns false.
    return bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                                  QDBusConnection::ExportAllProperties) &&
           bus.registerService(QStringLiteral("org.kde.StatusNotifierWatcher"));
}

void TrayHost::RegisterStatusNotifierItem(const QString& service) {
    // Qt registers with its unique bus name; the item lives at /StatusNotifierItem.
    QString name = service;
    // message() is the incoming D-Bus call, so the sender's unique name replaces a path-like
    // argument. A repeat registration is not stored twice, but the signal is still emitted each
    // time.
    if (name.startsWith('/')) name = message().service();
    if (!items_.contains(name)) items_.append(name);
    emit StatusNotifierItemRegistered(name);
}

void TrayHost::nameOwnerChanged(const QString& name, const QString& /*oldOwner*/, const QString& newOwner) {
    // Acts only when a name has lost its owner (newOwner is empty) and was one of ours; removeAll
    // returning 0 means it was not.
    if (!newOwner.isEmpty() || !items_.removeAll(name)) return;
    emit StatusNotifierItemUnregistered(name);
}

void TrayHost::RegisterStatusNotifierHost(const QString& /*service*/) { emit StatusNotifierHostRegistered(); }

QList<TrayHost::MenuItem> TrayHost::menu(QString* error) const {
    if (items_.isEmpty()) {
        if (error) *error = QStringLiteral("no tray item registered");
        return {};
    }
    // Any later items are ignored; every query goes to the first one.
    const QString service = items_.first();
    QDBusMessage property =
        call(service, QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
    if (property.type() != QDBusMessage::ReplyMessage) {
        if (error) *error = property.errorMessage();
        return {};
    }
    const QString menuPath =
        property.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
    // GetLayout arguments are the root id 0, depth -1 for the whole tree, and an empty list asking
    // for all properties. Only the root's direct children are read below, so submenu entries are
    // not listed.
    QDBusMessage layout = call(service, menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"),
                               {0, -1, QStringList()});
    // The reply is (revision, layout), so the layout is argument 1.
    if (layout.type() != QDBusMessage::ReplyMessage || layout.arguments().size() < 2) {
        if (error) *error = layout.errorMessage();
        return {};
    }
    // (ia{sv}av): the root, whose children are variants holding items of the same shape.
    QList<MenuItem> items;
    const QDBusArgument root = layout.arguments().at(1).value<QDBusArgument>();
    int rootId;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        int id;
        QVariantMap properties;
        item.beginStructure();
        item >> id >> properties;
        item.endStructure();
        // An item with no "visible" property counts as visible; hidden items are left out
        // entirely.
        if (properties.value(QStringLiteral("visible"), true).toBool()) {
            const bool separator = properties.value(QStringLiteral("type")).toString() == QStringLiteral("separator");
            QString label = properties.value(QStringLiteral("label")).toString();
            label.remove('_');  // mnemonic marks
            items.append({id, label, separator});
        }
    }
    root.endArray();
    root.endStructure();
    return items;
}

QStringList TrayHost::menuLabels(QString* error) const {
    QStringList labels;
    for (const auto& item : menu(error)) labels.append(item.separator ? QStringLiteral("-") : item.label);
    return labels;
}

QStringList TrayHost::toolTip(QString* error) const {
    if (items_.isEmpty()) {
        if (error) *error = QStringLiteral("no tray item registered");
        return {};
    }
    QDBusMessage property =
        call(items_.first(), QStringLiteral("/StatusNotifierItem"), QStringLiteral("org.freedesktop.DBus.Properties"),
             QStringLiteral("Get"), {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("ToolTip")});
    if (property.type() != QDBusMessage::ReplyMessage) {
        if (error) *error = property.errorMessage();
        return {};
    }
    // (sa(iiay)ss): icon name, icon pixmaps, title, body.
    const QDBusArgument tip = property.arguments().first().value<QDBusVariant>().variant().value<QDBusArgument>();
    QString iconName, title, body;
    tip.beginStructure();
    tip >> iconName;
    tip.beginArray();
    // The pixmaps are read and discarded only to move the cursor past the array to the title and
    // body.
    while (!tip.atEnd()) {
        int width, height;
        QByteArray pixels;
        tip.beginStructure();
        tip >> width >> height >> pixels;
        tip.endStructure();
    }
    tip.endArray();
    tip >> title >> body;
    tip.endStructure();
    return {title, body};
}

bool TrayHost::click(const QString& label, QString* error) const {
    QString menuPath;
    // If menu() fails it sets error and returns nothing, so the loop never runs and that error is
    // kept at the end.
    for (const auto& item : menu(error)) {
        if (item.separator || item.label != label) continue;
        // The Menu property is fetched again here, and only the first item whose label matches is
        // clicked.
        QDBusMessage property = call(items_.first(), QStringLiteral("/StatusNotifierItem"),
                                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                                     {QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Menu")});
        menuPath = property.arguments().first().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
        // dbusmenu Event takes the item id, the event name, a data variant and a timestamp, here
        // the current time in seconds.
        QDBusMessage reply =
            call(items_.first(), menuPath, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("Event"),
                 {item.id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                  static_cast<uint>(QDateTime::currentSecsSinceEpoch())});
        if (reply.type() != QDBusMessage::ReplyMessage && error) *error = reply.errorMessage();
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    // Does not overwrite an error already set by menu().
    if (error && error->isEmpty()) *error = QStringLiteral("no menu item labelled ") + label;
    return false;
}

}  // namespace vlx::test
