#pragma once

#include <cstddef>

namespace vlx {

// How much to read next on one connection: starts at 2048 bytes, jumps up while reads
// fill the guess and steps down after two reads in a row that would have fitted the
// next smaller size, always between 64 and 65536 bytes.
class AdaptiveReadSize {
public:
    static constexpr size_t minimum = 64;
    static constexpr size_t initial = 2048;
    static constexpr size_t maximum = 65536;

    size_t next() const { return size_t{1} << shift_; }
    void record(size_t bytesRead);

private:
    static constexpr unsigned minShift = 6;   // 64
    static constexpr unsigned maxShift = 16;  // 65536
    unsigned shift_ = 11;                     // 2048
    bool shrinkNext_ = false;
};

}  // namespace vlx
