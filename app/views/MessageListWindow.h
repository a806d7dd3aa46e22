#pragma once

#include <memory>

#include <QDateTime>
#include <QPushButton>
#include <QScrollArea>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>

#include "app/notifications/MessageList.h"

namespace vlx {

// The window that shows notifications where nothing else would: each message below the
// ones before it with the time it was raised, every one kept until the user closes the window
// (its button, Esc or its close button), which is when they have all been seen; the next
// message then starts a new list. A new message never takes the keyboard from the window
// the user types in, and Return closes nothing; a screen reader hears each message as it
// comes. The window grows to show the newest message, up to half the screen; beyond that
// the list scrolls to it; it is never wider than the screen, and a word wider than the
// list (a link) is broken into lines. Texts are shown as plain text at the desktop's text
// scaling; the window stands beside the settings window.
class MessageListWindow : public MessageList {
public:
    MessageListWindow();
    // A new window, for the fallback notifications.
    static std::unique_ptr<MessageList> make();

    // Adds the message below the others and shows the window, above the others but without
    // the keyboard. A title that is the application's name is left out: the window carries it.
    void add(const QString& title, const QString& message, const QDateTime& raisedAt) override;
    QStringList messages() const override { return messages_; }
    // The button that closes the window and with it the list.
    QPushButton* closeButton() const { return close_; }
    QScrollArea* scroller() const { return scroller_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fitToContent();
    // The width of the list's lines: its own at the desktop's text scaling, less where the screen is narrower.
    int lineWidth() const;

    QScrollArea* scroller_;  // owned by this window
    QWidget* list_;          // owned by the scroller
    QVBoxLayout* entries_;   // owned by list_
    QPushButton* close_;     // owned by this window
    QStringList messages_;
};

}  // namespace vlx
