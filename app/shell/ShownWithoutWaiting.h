#pragma once

#include <memory>

#include <QMessageBox>

namespace vlx {

// Shows box on top without waiting for it (no nested event loop: the answer arrives
// through finished()); it deletes itself when closed.
QMessageBox* showWithoutWaiting(std::unique_ptr<QMessageBox> box);

}  // namespace vlx
