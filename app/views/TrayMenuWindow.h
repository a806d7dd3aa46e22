#pragma once

#include <vector>

#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWidget>

#include "app/views/LineLimitedLabel.h"

namespace vlx {

// The tray menu where no tray shows it: a small window with the status icon, the state
// and a button for each item of the menu, in the menu's order, with its text, enabling
// and action. It follows the menu as items come, go and change, and its text follows the
// desktop's text scaling. Tab and Shift+Tab visit the buttons, Space or Return presses
// one; Esc closes the window.
class TrayMenuWindow : public QWidget {
public:
    explicit TrayMenuWindow(QMenu* menu, QWidget* parent = nullptr);

    // The state's picture, as the window's icon and beside the state.
    void setStatusIcon(const QIcon& icon);
    // The state in words; the window grows or shrinks to show all of it, never wider than
    // the screen, and stays on the screen.
    void setStatusText(const QString& text);
    // Shows the window, raises it above the others and gives it the keyboard. A window not
    // yet shown opens beside the shown window given, which moves aside where the screen
    // has no room beside it otherwise.
    void bringToFront(QWidget* beside = nullptr);
    // Places a window not yet shown beside this shown one: left or right of it where it
    // stands, else both side by side as they first opened. Where the screen is too narrow
    // for both, the other covers the far end of this one (raise this one after showing it).
    void placeBeside(QWidget& opening);

    // The buttons in the menu's order.
    std::vector<QPushButton*> buttons() const;
    QPushButton* button(const QString& text) const;
    QString statusText() const { return status_->text(); }
    // The picture shown beside the state.
    QPixmap statusPicture() const { return icon_->pixmap(); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Makes the buttons again from the menu's items.
    void rebuild();
    // As tall as the state and the buttons need at the window's width.
    void fit();
    // Where a window that opens goes: beside the other window, else near the screen's corner.
    void placeOnOpening(QWidget* beside);

    QPointer<QMenu> menu_;
    QLabel* icon_;              // owned by this window
    LineLimitedLabel* status_;  // owned by this window
    QVBoxLayout* items_;
    bool rebuildQueued_ = false;
};

}  // namespace vlx
