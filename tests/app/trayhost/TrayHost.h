#pragma once

#include <QDBusContext>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>

namespace vlx::test {

// A status-notifier tray host on the session bus (org.kde.StatusNotifierWatcher), enough for
// Qt's tray icon to register its item and export its menu over com.canonical.dbusmenu. Lets
// scripts choose tray menu items by label, as a user would.
class TrayHost : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredItems)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isHostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    bool start();
    QStringList registeredItems() const { return items_; }
    bool isHostRegistered() const { return true; }
    int protocolVersion() const { return 0; }

    // The labels of the first registered item's menu, top to bottom (separators as "-").
    QStringList menuLabels(QString* error = nullptr) const;
    // Clicks the menu item with that label; false when there is none.
    bool click(const QString& label, QString* error = nullptr) const;
    // The first registered item's tooltip as a host shows it: its title and its body.
    QStringList toolTip(QString* error = nullptr) const;

public slots:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString& service);

signals:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierItemUnregistered(const QString& service);
    void StatusNotifierHostRegistered();

private slots:
    // An item whose bus name went away is no longer registered.
    void nameOwnerChanged(const QString& name, const QString& oldOwner, const QString& newOwner);

private:
    struct MenuItem {
        int id;
        QString label;
        bool separator;
    };
    QList<MenuItem> menu(QString* error) const;

    QStringList items_;
};

}  // namespace vlx::test
