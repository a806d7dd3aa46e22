#include "app/shell/ApplicationMain.h"

#include <iostream>

#include <QApplication>
#include <QLibraryInfo>
#include <QScopeGuard>

#include "app/shell/AppDelegate.h"
#include "app/shell/DesktopTextScale.h"
#include "app/shell/GraphicalSession.h"
#include "app/shell/QtMainQueue.h"
#include "app/shell/StartupProofWriter.h"
#include "app/shell/UnixSignalQuitter.h"
#include "app/views/Font.h"
#include "core/IMainQueue.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/InstanceLock.h"

namespace vlx {

int checkGraphicalSession(std::ostream& err) {
    return GraphicalSession::check(err, QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
}

int runApplication(int argc, char** argv, std::shared_ptr<BackendFactory> factory,
                   const std::function<void(AppDelegate&)>& launched) {
    // Qt aborts when it finds no display, or one that does not open: one line that says
    // why, and an ordinary failure.
    if (checkGraphicalSession(std::cerr) != 0) return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("vantrel"));
    QApplication::setQuitOnLastWindowClosed(false);  // a tray application has no main window
    auto mainQueue = std::make_shared<QtMainQueue>();
    MainQueue::set(mainQueue);
    // Tasks may still run when the event loop has ended: their results are dropped from
    // here on, before the application they would be posted to is destroyed.
    const auto closeQueue = qScopeGuard([&mainQueue] { mainQueue->close(); });
    // The windows' own fonts follow the desktop's text scaling, as its other text does.
    Font::VLXFontConfiguration::textScale = DesktopTextScale::read();
    UnixSignalQuitter quitter;

    const std::string lockPath = platform::InstanceLock::pathFor(*platform::AppDirectoryBundle::main());
    AppDelegate delegate(std::move(factory), lockPath);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate,
                     [&delegate] { delegate.applicationWillTerminate(); });
    const StartupProofWriter startupProof(delegate, lockPath);

    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    if (launched) launched(delegate);
    return QApplication::exec();
}

}  // namespace vlx
