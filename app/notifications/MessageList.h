#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace vlx {

// A window that lists the messages no notification service or tray balloon showed, each
// kept until the user closes the window.
class MessageList : public QWidget {
public:
    using QWidget::QWidget;

    // Adds the message below the others, with the time it was raised, and shows the window.
    virtual void add(const QString& title, const QString& message, const QDateTime& raisedAt) = 0;
    // The messages on the list, oldest first: the title and the message on lines of their
    // own, or the message alone.
    virtual QStringList messages() const = 0;
};

}  // namespace vlx
