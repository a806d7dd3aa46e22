#include "app/shell/AppDelegate.h"

#include <iostream>

#include <unistd.h>

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "app/assets/AssetNames.h"
#include "app/model/TrayToolTip.h"
#include "app/notifications/FreedesktopNotificationCenter.h"
#include "app/notifications/NotificationType.h"
#include "app/shell/ShownWithoutWaiting.h"
#include "app/views/CompanionWindow.h"
#include "app/views/LaunchScreenView.h"
#include "app/views/MessageListWindow.h"
#include "app/views/QtChild.h"
#include "core/IMainQueue.h"
#include "implementations/DefaultLocalizer.h"
#include "platform/desktopproxy/DesktopProxyPreferences.h"
#include "platform/session/HandoverMarker.h"
#include "proxy/OpenFileLimit.h"

namespace vlx {

namespace {
// The word between a copy the install script replaces and the one it starts next.
platform::HandoverMarker handoverBeside(const platform::InstanceLock& lock) {
    return platform::HandoverMarker(platform::HandoverMarker::pathBesideLock(lock.path()));
}
}  // namespace

AppDelegate::AppDelegate(std::shared_ptr<BackendFactory> factory, std::string lockFilePath, QObject* parent)
    : QObject(parent),
      factory_(std::move(factory)),
      assets_(AssetCatalog::forMainBundle()),
      texts_(std::make_shared<DefaultLocalizer>()),
      lock_(std::move(lockFilePath)) {
    if (factory_) factory_->trayMessageCenter()->setMessageListMaker(&MessageListWindow::make);
}

AppDelegate::~AppDelegate() {
    cancellables_.clear();
    // A notice or alert still open belongs to no window that Qt would delete on the way out.
    delete noTrayNotice_.data();
    vpnAlerts_.reset();
}

QString AppDelegate::localized(const std::string& key) const {
    return QString::fromStdString(texts_->getLocalizedString(key));
}

// --- launch and single instance ---

void AppDelegate::applicationWillFinishLaunching() {
    if (checkAndRegisterAsFirstInstance()) return;
    isFirstInstance_ = false;
    notifyExistingInstance();
    QTimer::singleShot(100, QCoreApplication::instance(), &QCoreApplication::quit);
}

bool AppDelegate::checkAndRegisterAsFirstInstance() { return lock_.checkAndRegisterAsFirstInstance(); }

void AppDelegate::notifyExistingInstance() { ActivationChannel::post(); }

void AppDelegate::applicationDidFinishLaunching() {
    if (!isFirstInstance_) return;
    if (activation_.observe()) {
        connect(&activation_, &ActivationChannel::activated, this, &AppDelegate::handleActivationFromAnotherInstance);
    }
    viewModel_ = VantrelViewModel::create(factory_);
    viewModel_->logger()->logMessage(OpenFileLimit::raiseToHard());
    // Taken now, so a word left for this start is never read by a later one.
    const bool connectAgain = handoverBeside(lock_).takeConnected();
    if (connectAgain) {
        viewModel_->logger()->logMessage(
            "The copy this one replaced was connected when it quit: connecting again with the same settings");
    }
    showSplashScreen();
    QPointer<AppDelegate> self(this);
    viewModel_->checkForUpdatesAtStartup([self, connectAgain] {
        if (!self) return;
        self->finishAppInitialization();
        self->closeSplashScreen();
        // Without a tray item the settings window is the only way in; the notice goes in
        // front of it.
        if (!self->statusBarItem_) {
            self->showSettings();
            self->showMenuWindow();
            self->announceMissingTray();
        }
        self->viewModel_->checkVpnStatus(connectAgain);
        emit self->startupFinished();
    });
    vpnAlerts_ = std::make_unique<VpnAlerts>(viewModel_, texts_, [this] { return settingsWindow(); });
}

void AppDelegate::handleActivationFromAnotherInstance() {
    QPointer<AppDelegate> self(this);
    MainQueue::get()->post([self] {
        if (!self) return;
        emit self->activationReceived();
        // Starting the application again opens its settings, and without a tray host the
        // window with the menu: then these are the only way in.
        self->showSettings();
        if (!self->trayHosts_.hostPresent()) self->showMenuWindow();
    });
}

void AppDelegate::showSplashScreen() {
    // Borderless, transparent around the card, above normal windows.
    splashWindow_ =
        std::make_unique<QWidget>(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    splashWindow_->setWindowTitle(QStringLiteral("vantrel"));
    splashWindow_->setAttribute(Qt::WA_TranslucentBackground);
    auto* content = makeChild<QVBoxLayout>(splashWindow_.get());
    content->setContentsMargins(0, 0, 0, 0);
    content->addWidget(makeChild<LaunchScreenView>(viewModel_, splashWindow_.get()));
    splashWindow_->setFixedSize(500, 500);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = splashWindow_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        splashWindow_->move(frame.topLeft());
    }
    splashWindow_->show();
    splashWindow_->raise();
    splashWindow_->activateWindow();
}

void AppDelegate::closeSplashScreen() {
    if (splashWindow_) splashWindow_->hide();
    splashWindow_.reset();
}

void AppDelegate::finishAppInitialization() {
    if (TrayHostWatch::isAvailable()) {
        setupStatusBar();
    } else {
        // Still running: the item is made when a tray host starts.
        const std::string message = "No system tray is available: the tray icon and its menu are not shown";
        std::cerr << message << std::endl;
        viewModel_->logger()->logMessage(message);
    }
    // A host may also come later, or go and come back.
    connect(&trayHosts_, &TrayHostWatch::appeared, this, &AppDelegate::trayHostAppeared);
    connect(&trayHosts_, &TrayHostWatch::disappeared, this, &AppDelegate::trayHostDisappeared);
    trayHosts_.watch(statusBarItem_ != nullptr);
    setupMenuBar();
    observeViewModel();
    attachStatusBarItem();
}

void AppDelegate::attachStatusBarItem() {
    viewModel_->setIconManager(iconManager_.get());
    if (factory_) factory_->trayMessageCenter()->setTrayIcon(statusBarItem_.get());
}

void AppDelegate::trayHostAppeared() {
    if (terminated_) return;
    viewModel_->logger()->logMessage("A system tray is available: the tray icon and its menu are shown");
    if (menuWindow_) menuWindow_->close();
    if (noTrayNotice_) noTrayNotice_->close();
    if (statusBarItem_) {
        // A host that came back knows nothing of the item: it is offered again.
        statusBarItem_->hide();
        statusBarItem_->show();
        return;
    }
    // Only the item is new: the menu, the subscriptions and the start-up work stay as they are.
    setupStatusBar();
    statusBarItem_->setContextMenu(menu_->menu());
    attachStatusBarItem();
    updateStatusIcon(viewModel_->statusIcon.get());
}

void AppDelegate::trayHostDisappeared() {
    if (terminated_) return;
    viewModel_->logger()->logMessage("The system tray has gone: the menu is shown in a window");
    // Hidden, the item counts as absent wherever its presence is asked (the fallback
    // notifications give their messages to the window, not to a balloon no host shows).
    if (statusBarItem_) statusBarItem_->hide();
    showMenuWindow();
}

void AppDelegate::showMenuWindow() {
    if (!menu_ || terminated_) return;
    if (!menuWindow_) {
        menuWindow_ = std::make_unique<TrayMenuWindow>(menu_->menu());
        addShortcutsTo(menuWindow_.get());
        updateStatusIcon(viewModel_->statusIcon.get());
        updateStatusText(viewModel_->statusText.get());
    }
    // The settings window opens with it: side by side, neither covers the other.
    menuWindow_->bringToFront(settingsWindow());
}

TrayMenuWindow* AppDelegate::menuWindow() const {
    return menuWindow_ && menuWindow_->isVisible() ? menuWindow_.get() : nullptr;
}

void AppDelegate::addShortcutsTo(QWidget* window) const {
    if (!menu_) return;
    for (QAction* item : menu_->menu()->actions())
        if (!item->shortcut().isEmpty()) window->addAction(item);
}

void AppDelegate::announceMissingTray() {
    const QString title = localized("NoTrayTitle");
    // KDE has a tray of its own to turn on; elsewhere an extension brings one.
    const bool kde =
        platform::DesktopProxyPreferences::namesKde(qEnvironmentVariable("XDG_CURRENT_DESKTOP").toStdString());
    const QString message = localized(kde ? "NoTrayMessageKde" : "NoTrayMessage");
    if (FreedesktopNotificationCenter::isServiceAvailable()) {
        viewModel_->notificationHelper()->showNotification(title.toStdString(), message.toStdString(),
                                                           NotificationType::warning);
        return;
    }
    // No notification would be seen either: a small window of its own says it, and the log
    // keeps what it said, as it keeps every notification.
    viewModel_->logger()->logMessage("Shown: " + title.toStdString() + ": " + message.toStdString());
    auto notice = std::make_unique<QMessageBox>(QMessageBox::Information, QStringLiteral("vantrel"), title,
                                                QMessageBox::NoButton);
    notice->setInformativeText(message);
    notice->addButton(localized("OK"), QMessageBox::AcceptRole);
    CompanionWindow::adopt(*notice);
    // In front of the settings window, but the keyboard stays there: the user may be typing.
    noTrayNotice_ = showWithoutWaiting(std::move(notice), OnOpening::leaveKeyboard);
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    if (isFirstInstance_) {
        // Asked to make way for a new copy, this one tells it that it was connected.
        if (viewModel_ && viewModel_->isConnected.get() && handoverBeside(lock_).recordConnectedIfAsked(::getpid())) {
            viewModel_->logger()->logMessage("Quitting while connected: the copy started next connects again");
        }
        // The local server stops and the system proxy is turned off before the lock goes,
        // so the user never keeps a proxy setting that points at nothing.
        if (viewModel_) viewModel_->onExit();
        lock_.release();
    }
    activation_.stopObserving();
}

// --- tray item and menu ---

void AppDelegate::setupStatusBar() {
    statusBarItem_ = std::make_unique<QSystemTrayIcon>();
    statusBarItem_->setIcon(assets_.image(AssetNames::vlxIcon));
    statusBarItem_->setToolTip(QString::fromStdString(trayToolTip(viewModel_->statusText.get())));
    connect(statusBarItem_.get(), &QSystemTrayIcon::activated, this, &AppDelegate::togglePopover);
    iconManager_ = std::make_unique<IconManager>(statusBarItem_.get(), assets_);
    statusBarItem_->show();
}

void AppDelegate::setupMenuBar() {
    // The menu is this object's own: its items never outlive it.
    menu_ = std::make_unique<TrayMenu>(texts_,
                                       TrayMenu::Actions{[this] { toggleConnection(); }, [this] { updateConfig(); },
                                                         [this] { showSettings(); }, [this] { checkForUpdates(); }},
                                       viewModel_->isConnected.get());
    if (statusBarItem_) statusBarItem_->setContextMenu(menu_->menu());
}

void AppDelegate::observeViewModel() {
    cancellables_.push_back(
        viewModel_->isConnected.subscribe([this](const bool& connected) { updateMenuItems(connected); }));
    cancellables_.push_back(
        viewModel_->statusIcon.subscribe([this](const std::string& name) { updateStatusIcon(name); }));
    cancellables_.push_back(
        viewModel_->statusText.subscribe([this](const std::string& text) { updateStatusText(text); }));
}

void AppDelegate::updateMenuItems(bool isConnected) {
    if (!menu_) {
        setupMenuBar();
        return;
    }
    menu_->update(isConnected);
}

void AppDelegate::updateStatusIcon(const std::string& name) {
    // The window shows the state's picture; the animation's frames are the tray's alone,
    // and the view model drives the tray's icon manager.
    if (menuWindow_) menuWindow_->setStatusIcon(assets_.image(IconManager::stillImageName(name)));
}

void AppDelegate::updateStatusText(const std::string& text) {
    if (menuWindow_) menuWindow_->setStatusText(QString::fromStdString(text));
    if (statusBarItem_) statusBarItem_->setToolTip(QString::fromStdString(trayToolTip(text)));
}

void AppDelegate::togglePopover(QSystemTrayIcon::ActivationReason reason) {
    // The tray host shows the context menu on a right click itself; a left click opens
    // the same menu, as a menu-bar item does.
    if (reason == QSystemTrayIcon::Trigger && menu_) menu_->menu()->popup(QCursor::pos());
}

void AppDelegate::toggleConnection() { viewModel_->toggleConnection(); }

void AppDelegate::updateConfig() { viewModel_->updateConfig(); }

void AppDelegate::showSettings() {
    if (!viewModel_) return;
    // A window that was closed is replaced, never reopened: the new view reads the stored
    // settings. An open one only comes to the front and keeps its unsaved edits.
    TrayMenuWindow* menu = menuWindow();
    if (!settingsWindow_ || !settingsWindow_->isVisible()) {
        settingsWindow_ = std::make_unique<SettingsWindow>(viewModel_, assets_);
        addShortcutsTo(settingsWindow_.get());
        // Opened again beside the menu window, as they first opened, not centred over it.
        if (menu) menu->placeBeside(*settingsWindow_);
    }
    settingsWindow_->bringToFront();
    // Where the screen is too narrow for both, the menu window stays whole in front: without
    // a window manager nothing else would raise it again.
    if (menu && menu->frameGeometry().intersects(settingsWindow_->frameGeometry())) menu->raise();
}

QWidget* AppDelegate::settingsWindow() const {
    return settingsWindow_ && settingsWindow_->isVisible() ? settingsWindow_.get() : nullptr;
}

void AppDelegate::checkForUpdates() { viewModel_->checkForUpdates(); }

}  // namespace vlx
