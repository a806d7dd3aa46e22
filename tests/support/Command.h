#pragma once

#include <string>
#include <vector>

namespace vlx::test {

struct CommandResult {
    int exitCode = -1;   // -1 when it could not be run or did not exit normally
    std::string output;  // what it wrote to standard output
};

// Runs argv (argv[0] looked up in PATH) with the current environment, standard error
// passed through, and waits for it.
CommandResult runCommand(const std::vector<std::string>& argv);

}  // namespace vlx::test
