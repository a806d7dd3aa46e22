#pragma once

#include <cstdint>

namespace vlx::test {

// Bytes this process has read through read()/pread() so far ("rchar" of /proc/self/io).
std::uint64_t bytesReadSoFar();
// The same for the calling thread alone.
std::uint64_t bytesReadByThisThread();
// The process's peak resident memory (VmHWM) since the last resetPeakResident().
std::uint64_t peakResidentBytes();
// Starts a new peak measurement at the current resident size.
void resetPeakResident();

}  // namespace vlx::test
