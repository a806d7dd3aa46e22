#pragma once

#include <cstddef>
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
// Descriptors this process holds open.
std::size_t openDescriptors();

}  // namespace vlx::test
