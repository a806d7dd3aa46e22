#include "app/shell/ShownWithoutWaiting.h"

namespace vlx {

QMessageBox* showWithoutWaiting(std::unique_ptr<QMessageBox> box, OnOpening opening) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Asks the window manager too: it would otherwise give a new window the keyboard.
    const bool takeKeyboard = opening == OnOpening::takeKeyboard;
    box->setAttribute(Qt::WA_ShowWithoutActivating, !takeKeyboard);
    QMessageBox* shown = box.release();  // deletes itself when closed
    // A modal window is given the keyboard on showing whatever it asks: a notice is not modal.
    if (takeKeyboard) {
        shown->open();
    } else {
        shown->setWindowModality(Qt::NonModal);
        shown->show();
    }
    shown->raise();
    if (takeKeyboard) shown->activateWindow();
    return shown;
}

}  // namespace vlx
