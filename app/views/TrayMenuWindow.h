#pragma once

#include <vector>

#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

namespace vlx {

// The tray menu where no tray shows it: a small window with the status icon, the state
// and a button for each item of the menu, in the menu's order, with its text, enabling
// and action. It follows the menu as items come, go and change. Tab and Shift+Tab visit
// the buttons, Space or Return presses one; Esc closes the window.
class TrayMenuWindow : public QWidget {
public:
    explicit TrayMenuWindow(QMenu* menu, QWidget* parent = nullptr);

    // The status icon and the state's text.
    void setStatus(const QIcon& icon, const QString& text);
    // Shows the window, raises it above the others and gives it the keyboard.
    void bringToFront();

    // The buttons in the menu's order.
    std::vector<QPushButton*> buttons() const;
    QPushButton* button(const QString& text) const;
    QString statusText() const { return status_->text(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the buttons again from the menu's items.
    void rebuild();

    QPointer<QMenu> menu_;
    QLabel* icon_;    // owned by this window
    QLabel* status_;  // owned by this window
    QVBoxLayout* items_;
    bool rebuildQueued_ = false;
};

}  // namespace vlx
