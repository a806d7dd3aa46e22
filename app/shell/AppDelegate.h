#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QMenu>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWidget>

#include "app/assets/AssetCatalog.h"
#include "app/model/BackendFactory.h"
#include "app/model/IconManager.h"
#include "app/model/VantrelViewModel.h"
#include "app/shell/ActivationChannel.h"
#include "app/shell/TrayHostWatch.h"
#include "app/shell/TrayMenu.h"
#include "app/shell/VpnAlerts.h"
#include "app/state/Cancellable.h"
#include "app/views/SettingsWindow.h"
#include "app/views/TrayMenuWindow.h"
#include "core/ILocalizer.h"
#include "platform/session/InstanceLock.h"

namespace vlx {

// The application's spine: one instance per user, the tray item with its menu and icon
// (made when a tray host appears, where none is there at start-up, and hidden while the
// host is gone: TrayHostWatch alone says whether there is a tray), the hand-over from a
// second instance and the quit handling. The menu (TrayMenu) and the VPN questions
// (VpnAlerts) are classes of their own.
class AppDelegate : public QObject {
    Q_OBJECT
public:
    AppDelegate(std::shared_ptr<BackendFactory> factory, std::string lockFilePath, QObject* parent = nullptr);
    ~AppDelegate() override;

    // Takes the single-instance lock; a second instance tells the first and quits after 0.1 s.
    void applicationWillFinishLaunching();
    // First instance only: observes the hand-over, builds the view model, starts up.
    void applicationDidFinishLaunching();
    // Quitting: stops the connection and the system forwarding, then releases the lock.
    void applicationWillTerminate();

    bool isFirstInstance() const { return isFirstInstance_; }
    std::shared_ptr<VantrelViewModel> viewModel() const { return viewModel_; }
    QSystemTrayIcon* statusBarItem() const { return statusBarItem_.get(); }
    QMenu* menu() const { return menu_ ? menu_->menu() : nullptr; }
    IconManager* iconManager() const { return iconManager_.get(); }
    // The VPN alert on screen, if any.
    QMessageBox* vpnAlert() const { return vpnAlerts_ ? vpnAlerts_->shown() : nullptr; }
    // The window that says there is no tray, while it is shown (where no notification
    // service would say it).
    QMessageBox* noTrayNotice() const { return noTrayNotice_; }
    // The splash window while start-up shows it.
    QWidget* splashWindow() const { return splashWindow_.get(); }
    // The settings window while it is open (shown), otherwise nullptr.
    QWidget* settingsWindow() const;
    // The window that carries the menu while no tray host is there and it is shown.
    TrayMenuWindow* menuWindow() const;

    // Menu actions.
    void toggleConnection();
    void updateConfig();
    void showSettings();
    void checkForUpdates();

signals:
    // The start-up sequence has built the tray item and closed the splash.
    void startupFinished();
    // Another instance asked this one to come forward.
    void activationReceived();

private:
    bool checkAndRegisterAsFirstInstance();
    void notifyExistingInstance();
    void handleActivationFromAnotherInstance();
    void showSplashScreen();
    void closeSplashScreen();
    void finishAppInitialization();
    void setupStatusBar();
    void attachStatusBarItem();
    // Without a tray host: tells the user on screen why no menu shows and how to get it.
    void announceMissingTray();
    void trayHostAppeared();
    void trayHostDisappeared();
    // Without a tray: the menu in a small window of its own.
    void showMenuWindow();
    // The menu's shortcuts work in every window of the application that has the keyboard.
    void addShortcutsTo(QWidget* window) const;
    void setupMenuBar();
    void observeViewModel();
    void updateMenuItems(bool isConnected);
    void updateStatusIcon(const std::string& name);
    void updateStatusText(const std::string& text);
    void togglePopover(QSystemTrayIcon::ActivationReason reason);
    QString localized(const std::string& key) const;

    std::shared_ptr<BackendFactory> factory_;
    AssetCatalog assets_;
    std::shared_ptr<ILocalizer> texts_;
    platform::InstanceLock lock_;
    ActivationChannel activation_;
    std::unique_ptr<QSystemTrayIcon> statusBarItem_;
    std::unique_ptr<TrayMenu> menu_;
    std::shared_ptr<VantrelViewModel> viewModel_;
    std::unique_ptr<IconManager> iconManager_;
    std::vector<Cancellable> cancellables_;
    std::unique_ptr<SettingsWindow> settingsWindow_;  // the last one made; a closed one is replaced
    std::unique_ptr<TrayMenuWindow> menuWindow_;
    std::unique_ptr<QWidget> splashWindow_;
    std::unique_ptr<VpnAlerts> vpnAlerts_;
    QPointer<QMessageBox> noTrayNotice_;
    TrayHostWatch trayHosts_;
    bool isFirstInstance_ = true;
    bool terminated_ = false;
};

}  // namespace vlx
