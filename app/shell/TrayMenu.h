#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QAction>
#include <QMenu>

#include "core/ILocalizer.h"

namespace vlx {

// The menu of the tray item (and of the window that stands in for it): Connect or
// Disconnect, "Update configuration" while connected, Settings, Check for updates, Exit.
class TrayMenu {
public:
    // Item tags, by which the menu is updated.
    static constexpr int connectTag = 1;
    static constexpr int updateConfigTag = 2;

    // What the items do.
    struct Actions {
        std::function<void()> toggleConnection;
        std::function<void()> updateConfig;
        std::function<void()> showSettings;
        std::function<void()> checkForUpdates;
    };

    TrayMenu(std::shared_ptr<ILocalizer> texts, Actions actions, bool connected);

    QMenu* menu() const { return menu_.get(); }
    // Names the connect item after the state and shows "Update configuration" only while connected.
    void update(bool connected);

private:
    QAction* makeUpdateConfigItem();
    QAction* itemWithTag(int tag) const;
    QString localized(const std::string& key) const;

    std::shared_ptr<ILocalizer> texts_;
    Actions actions_;
    std::unique_ptr<QMenu> menu_;
};

}  // namespace vlx
