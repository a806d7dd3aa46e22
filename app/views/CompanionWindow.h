#pragma once

#include <vector>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace vlx {

// A window the application opens by itself, a notice or the list of messages: its text at
// the desktop's text scaling, and each time it opens, a place beside the open settings
// window (and the menu window beside that), where it covers neither, nor another window
// of its kind. None of those moves for it: where the screen has no room beside both, it
// goes below or above the menu window in its column, else beside the settings window
// alone, else over its far end; never over the start of the settings window, where its
// labels are. With no settings window open it goes where the window manager puts it.
class CompanionWindow : public QObject {
public:
    static constexpr int gap = 12;  // between the windows, as between the menu and settings windows

    // Scales window's text and places it each time it opens; window owns what this makes.
    static void adopt(QWidget& window);
    // Places window each time it opens; adopt() makes it.
    explicit CompanionWindow(QWidget& window);

    // Where a window of frame size goes beside settings (and menu, an invalid rectangle
    // when it is not open) inside area, clear of the others; all frames.
    static QPoint place(const QRect& settings, const QRect& menu, const std::vector<QRect>& others, const QSize& frame,
                        const QRect& area);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void moveBesideSettings();

    QWidget& window_;
    bool delivering_ = false;
    bool awaitingFrame_ = false;  // opened, not yet framed by the window manager
};

}  // namespace vlx
