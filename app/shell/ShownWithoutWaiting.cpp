#include "app/shell/ShownWithoutWaiting.h"

namespace vlx {

QMessageBox* showWithoutWaiting(std::unique_ptr<QMessageBox> box) {
    box->setAttribute(Qt::WA_DeleteOnClose);
    QMessageBox* shown = box.release();  // deletes itself when closed
    shown->open();
    shown->raise();
    shown->activateWindow();
    return shown;
}

}  // namespace vlx
