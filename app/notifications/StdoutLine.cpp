/*
 * Writes the line and its newline under one static mutex, flushing so each line appears at once.
 */
#include "app/notifications/StdoutLine.h"

#include <cstdio>
#include <mutex>

namespace vlx {

void printStdoutLine(const std::string& line) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

}  // namespace vlx
