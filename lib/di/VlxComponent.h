#pragma once

#include <memory>

#include "di/VlxModule.h"

namespace vlx {

// The process-wide slot holding the current VlxModule. Safe to read and set from any thread.
class VlxComponent {
public:
    // The installed module; stops the program when none was ever installed.
    static std::shared_ptr<VlxModule> vlxModule();
    // Installs module in place of the previous one.
    static void setVlxModule(std::shared_ptr<VlxModule> module);
    // Empties the slot again. For tests only: the application never does this.
    static void resetForTesting();
};

}  // namespace vlx
