#pragma once

#include <QDialog>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

namespace vlx {

// The window that shows notifications where nothing else would: each message below the
// ones before it, every one kept until the user closes the window (OK, Esc or its close
// button), which is when they have all been seen; the next message then starts a new list.
// The list scrolls once it is taller than half the screen. Texts are shown as plain text.
class MessageListWindow : public QDialog {
public:
    MessageListWindow();

    // Adds the message below the others, shows it and brings the window forward. A title
    // that is the application's name is left out: the window carries it.
    void add(const QString& title, const QString& message);
    // The messages on the list, oldest first: the title and the message on lines of their
    // own, or the message alone.
    QStringList messages() const { return messages_; }

protected:
    void done(int result) override;

private:
    void fitToContent();

    QScrollArea* scroller_;  // owned by this window
    QWidget* list_;          // owned by the scroller
    QVBoxLayout* entries_;   // owned by list_
    QStringList messages_;
};

}  // namespace vlx
