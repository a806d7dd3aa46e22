#pragma once

#include <optional>

#include <QString>

#include "app/views/AlertLabel.h"
#include "connection/RunningConnection.h"

namespace vlx {

// Beside the link and port fields, while connected: says that a link or port other than
// the connection's takes effect only at the next connect, and tells assistive tools when
// that changes. Hidden while there is nothing to say.
class NextConnectNote : public AlertLabel {
public:
    explicit NextConnectNote(QWidget* parent = nullptr);

    // The words for fields holding link and port (nullopt: not a port) while the
    // connection runs as running says; empty when they match it or nothing runs.
    static QString textFor(const std::optional<RunningConnection>& running, const QString& link,
                           std::optional<int> port);
    // Shows text, announcing it when it is new; hides on empty text.
    void say(const QString& text);
};

}  // namespace vlx
