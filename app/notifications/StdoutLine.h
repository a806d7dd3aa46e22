#pragma once

#include <string>

namespace vlx {

// Prints one whole line to standard output and flushes it; lines from several threads
// never interleave.
void printStdoutLine(const std::string& line);

}  // namespace vlx
