#pragma once

#include <vector>

#include "Goal.h"
#include "Results.h"

namespace vlx::bench {

// The local proxy's goals against the fast remote: request rate and added latency against
// the remote alone and its peers, CPU per answer against HAProxy's, tunnel throughput and
// memory per idle tunnel.
std::vector<Goal> throughputGoals(const Results& fast);

}  // namespace vlx::bench
