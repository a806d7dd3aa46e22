#include "support/ProcessMeters.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace vlx::test {

namespace {

// The number after "name" in a "name value" line of a /proc file; 0 when absent.
std::uint64_t field(const char* file, const std::string& name) {
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(name, 0) == 0) return std::stoull(line.substr(name.size()));
    }
    return 0;
}

}  // namespace

std::uint64_t bytesReadSoFar() { return field("/proc/self/io", "rchar:"); }

std::uint64_t bytesReadByThisThread() { return field("/proc/thread-self/io", "rchar:"); }

std::uint64_t peakResidentBytes() { return field("/proc/self/status", "VmHWM:") * 1024; }

void resetPeakResident() {
    // "5" resets the peak to the current resident size (Linux 4.0 and later).
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::size_t openDescriptors() {
    std::size_t count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

}  // namespace vlx::test
