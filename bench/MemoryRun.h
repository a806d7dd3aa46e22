#pragma once

#include <vector>

#include "BenchSettings.h"
#include "Goal.h"
#include "NginxUpstream.h"

namespace vlx::bench {

// A fresh local proxy in front of the fast remote, pulled from by slow readers: prints
// its resident memory before, while and after they read, and returns the memory goals.
std::vector<Goal> measureMemory(const NginxUpstream& remote, const Settings& settings);

}  // namespace vlx::bench
