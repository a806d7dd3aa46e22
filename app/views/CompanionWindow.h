#pragma once

#include <optional>
#include <vector>

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QWidget>

namespace vlx {

// A window the application opens by itself, a notice or the list of messages: its text at
// the desktop's text scaling, and a place beside the open settings window (and the menu
// window beside that), where it covers neither, nor another window of its kind. It is
// placed as it opens, as it grows and as it is brought up again; a place it already has
// that covers nothing, no part of the settings window included, is kept. None of those
// windows moves for it: where the screen has no room beside both, it goes below or above
// the menu window in its column, else beside the settings window alone, else where it
// covers the least of their controls (the settings window's fields, the menu window), and
// never the field being typed in or Exit. With neither of those windows open it goes
// where the window manager puts it, kept on screen.
class CompanionWindow : public QObject {
public:
    static constexpr int gap = 12;  // between the windows, as between the menu and settings windows

    // What a companion window keeps clear, all in screen coordinates; frames for windows.
    struct Scene {
        QRect area;                  // the screen's free area
        QRect settings;              // invalid: not open
        std::vector<QRect> fields;   // the settings window's fields
        QRect typing;                // the field being typed in: never covered
        QRect menu;                  // invalid: not open
        QRect exit;                  // the menu window's Exit: never covered
        std::vector<QRect> others;   // the application's other windows of this kind
    };

    // Scales window's text and places it as it opens and grows; window owns what this makes.
    static void adopt(QWidget& window);
    // Shows an adopted window above the others, placed again: the other windows may have
    // moved or grown since it was placed. It takes the keyboard only where it would anyway.
    static void bringUp(QWidget& window);
    // Places window as adopt() says; adopt() makes it.
    explicit CompanionWindow(QWidget& window);

    // Where a window of frame size goes in scene: at now, where it is, if that covers
    // nothing (no part of the settings window either); else the first free place beside
    // the settings and menu windows; else where it covers the least.
    static QPoint place(const Scene& scene, const QSize& frame, std::optional<QPoint> now = std::nullopt);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Moves the window to its place; keep: a place it has that covers nothing stays.
    void moveToPlace(bool keep);

    QWidget& window_;
    bool delivering_ = false;
    bool awaitingFrame_ = false;  // opened, not yet framed by the window manager
};

}  // namespace vlx
