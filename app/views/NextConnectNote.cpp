/*
 * Compares the link and port fields with the running connection to pick a note, and shows it,
 * announcing only changes and hiding it when empty.
 */
#include "app/views/NextConnectNote.h"

#include "app/views/LocalizedText.h"

namespace vlx {

NextConnectNote::NextConnectNote(QWidget* parent) : AlertLabel(parent) {}

QString NextConnectNote::textFor(const std::optional<RunningConnection>& running, const QString& link,
                                 std::optional<int> port) {
    if (!running) return {};
    // Spaces around the typed link do not count as a change.
    const bool newLink = link.trimmed().toStdString() != running->credentialsLink;
    const bool newPort = port && *port != running->port;
    // Both texts that mention the port name the port still in use.
    if (newLink && newPort) return localizedText("NextConnectLinkAndPort").arg(running->port);
    if (newPort) return localizedText("NextConnectPort").arg(running->port);
    if (newLink) return localizedText("NextConnectLink");
    return {};
}

void NextConnectNote::say(const QString& text) {
    if (text.isEmpty()) {
        clear();
        hide();
        return;
    }
    // Told once per change, not at every key typed that leaves the words as they were.
    if (text == this->text() && !isHidden()) return;
    announce(text);
}

}  // namespace vlx
