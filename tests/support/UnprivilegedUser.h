#pragma once

#include <functional>

namespace vlx::test {

// Runs work as the unprivileged user "nobody" when this test runs as root (root may write
// into any folder), else in this process; the number work returned (its low 7 bits from a
// child), -1 when it could not run.
int asUnprivilegedUser(const std::function<int()>& work);

}  // namespace vlx::test
