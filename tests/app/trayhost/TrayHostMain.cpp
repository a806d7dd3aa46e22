// A tray host for scripts: registers as the session's status-notifier watcher, then reads
// commands from standard input, one a line, and answers on standard output:
//   wait           "item <bus name>" once a tray item has registered
//   labels         "labels <label>|<label>|..." of the item's menu
//   click <label>  "clicked" or "error <text>"
//   tooltip        "tooltip <title>|<body>" of the item's tooltip
//   quit
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include "TrayHost.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    vlx::test::TrayHost host;
    if (!host.start()) {
        std::cout << "error cannot register the status-notifier watcher" << std::endl;
        return 1;
    }
    std::cout << "host ready" << std::endl;

    bool waiting = false;
    auto answerWait = [&] {
        if (waiting && !host.registeredItems().isEmpty()) {
            waiting = false;
            std::cout << "item " << host.registeredItems().first().toStdString() << std::endl;
        }
    };
    QObject::connect(&host, &vlx::test::TrayHost::StatusNotifierItemRegistered, answerWait);

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            QCoreApplication::quit();
            return;
        }
        QString error;
        if (line == "wait") {
            waiting = true;
            answerWait();
        } else if (line == "labels") {
            QStringList labels = host.menuLabels(&error);
            if (!error.isEmpty())
                std::cout << "error " << error.toStdString() << std::endl;
            else
                std::cout << "labels " << labels.join('|').toStdString() << std::endl;
        } else if (line.rfind("click ", 0) == 0) {
            if (host.click(QString::fromStdString(line.substr(6)), &error))
                std::cout << "clicked" << std::endl;
            else
                std::cout << "error " << error.toStdString() << std::endl;
        } else if (line == "tooltip") {
            const QStringList tip = host.toolTip(&error);
            if (!error.isEmpty())
                std::cout << "error " << error.toStdString() << std::endl;
            else
                std::cout << "tooltip " << tip.join('|').toStdString() << std::endl;
        } else {
            std::cout << "error unknown command" << std::endl;
        }
    });
    return QCoreApplication::exec();
}
