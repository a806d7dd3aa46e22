#pragma once

#include <string>

namespace vlx::test {

// Moves the calling thread into a mount namespace of its own, where mounts stay private
// and go with it; false, with the reason, where this machine does not allow it.
bool enterOwnMountNamespace(std::string& reason);

}  // namespace vlx::test
