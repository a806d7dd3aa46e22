#pragma once

#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QWidget>

class QWindow;

namespace vlx {

// Where the keyboard goes as a window of text fields becomes key. A window that has just
// opened starts at its first field. Afterwards a text field does not get the focus back
// that it had when the user left for another window (a caret there would take keys meant
// elsewhere); a switch or button reached with Tab keeps its place. The field the user
// clicks to come back takes the keyboard, whether the click reaches the application before
// or after the window manager's word that the window is key.
class ActivationFocus : public QObject {
public:
    // view: the widget whose window is watched; first: its first field. Both outlive this.
    ActivationFocus(QWidget* view, QLineEdit* first);

    // The window has been shown: its next activation puts the focus on the first field.
    void windowShown() { firstOnActivation_ = true; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusWindowChanged(QWindow* window);
    static bool isTextField(const QObject* object);

    QWidget* view_;
    QLineEdit* first_;
    bool firstOnActivation_ = false;
    QPointer<QWidget> pressed_;  // the text field pressed since the window was last key
};

}  // namespace vlx
