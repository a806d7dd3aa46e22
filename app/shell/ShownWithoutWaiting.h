#pragma once

#include <memory>

#include <QMessageBox>

namespace vlx {

// Whether a box takes the keyboard as it opens: a question the user is to answer does; a
// notice that only tells leaves it in the window the user may be typing in.
enum class OnOpening { takeKeyboard, leaveKeyboard };

// Shows box on top without waiting for it (no nested event loop: the answer arrives
// through finished()); it deletes itself when closed.
QMessageBox* showWithoutWaiting(std::unique_ptr<QMessageBox> box, OnOpening opening = OnOpening::takeKeyboard);

}  // namespace vlx
