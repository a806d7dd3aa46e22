#pragma once

#include <QDBusConnection>
#include <QString>
#include <QStringList>

namespace vlx {

// Questions to the session bus itself, each with a time limit: Qt's own (through
// QDBusConnectionInterface) wait up to 25 s, and they are asked on the GUI thread.
namespace BusDaemon {

// The bus's answers take longer than this only when it is hung.
constexpr int answerTimeoutMs = 2000;

// Whether a program owns name on bus; false when the bus does not answer in time.
bool hasOwner(const QDBusConnection& bus, const QString& name, int timeoutMs = answerTimeoutMs);
// The names bus can start a program for; empty when it does not answer in time.
QStringList activatableNames(const QDBusConnection& bus, int timeoutMs = answerTimeoutMs);

}  // namespace BusDaemon

}  // namespace vlx
