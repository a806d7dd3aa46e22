/*
 * Builds the tray item's menu and keeps it in step with the connection state. Items that change
 * are found again by an integer tag stored in their data. The "Update configuration" item is made
 * or removed as the state flips. Every item's handler calls through the Actions given at
 * construction.
 */
#include "app/shell/TrayMenu.h"

#include <QCoreApplication>
#include <QKeySequence>

namespace vlx {

TrayMenu::TrayMenu(std::shared_ptr<ILocalizer> texts, Actions actions, bool connected)
    : texts_(std::move(texts)), actions_(std::move(actions)), menu_(std::make_unique<QMenu>()) {
    QAction* connect = menu_->addAction(localized(connected ? "Disconnect" : "Connect"), menu_.get(),
                                        [this] { actions_.toggleConnection(); });
    // update() finds this item by its tag. The insertion in update() relies on this item coming
    // first.
    connect->setData(connectTag);
    if (connected) menu_->addAction(makeUpdateConfigItem());
    menu_->addSeparator();
    QAction* settings = menu_->addAction(localized("SettingsTitle") + QStringLiteral("..."), menu_.get(),
                                         [this] { actions_.showSettings(); });
    settings->setShortcut(QKeySequence(QStringLiteral("Ctrl+,")));
    menu_->addAction(localized("CheckUpdates") + QStringLiteral("..."), menu_.get(),
                     [this] { actions_.checkForUpdates(); });
    menu_->addSeparator();
    // Exit calls the application's quit directly, not any of the Actions.
    QAction* exit = menu_->addAction(localized("Exit"), QCoreApplication::instance(), &QCoreApplication::quit);
    exit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
}

QString TrayMenu::localized(const std::string& key) const {
    return QString::fromStdString(texts_->getLocalizedString(key));
}

QAction* TrayMenu::makeUpdateConfigItem() {
    auto item = std::make_unique<QAction>(localized("UpdateConfig"), menu_.get());
    item->setData(updateConfigTag);
    QObject::connect(item.get(), &QAction::triggered, menu_.get(), [this] { actions_.updateConfig(); });
    return item.release();  // the menu, its parent, owns it
}

QAction* TrayMenu::itemWithTag(int tag) const {
    for (QAction* item : menu_->actions()) {
        // Separators are skipped. An untagged item's data converts to 0, which matches neither
        // tag.
        if (!item->isSeparator() && item->data().toInt() == tag) return item;
    }
    return nullptr;
}

void TrayMenu::update(bool connected) {
    if (QAction* connect = itemWithTag(connectTag)) connect->setText(localized(connected ? "Disconnect" : "Connect"));
    QAction* update = itemWithTag(updateConfigTag);
    if (connected && !update) {
        const auto items = menu_->actions();
        // Inserts before index 1, just after the connect item, where the constructor puts it. For
        // example, with Connect, separator, Settings… it goes before the separator. With one item
        // or none, a null position appends it.
        menu_->insertAction(items.size() > 1 ? items[1] : nullptr, makeUpdateConfigItem());
    } else if (!connected && update) {
        menu_->removeAction(update);
        // Removing the action does not free it, since the menu is still its parent. deleteLater
        // frees it once control returns to the event loop.
        update->deleteLater();
    }
}

}  // namespace vlx
