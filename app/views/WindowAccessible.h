#pragma once

#include <QWidget>

namespace vlx {

// Gives a top-level widget the accessible role of a window, named by its accessible name:
// a plain widget would otherwise reach screen readers as an unnamed filler.
class WindowAccessible {
public:
    WindowAccessible() = delete;
    static void mark(QWidget* window);
};

}  // namespace vlx
