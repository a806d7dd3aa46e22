#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vlx {

// Up to N contiguous byte ranges, for one gathered write or one scattered read.
template <class T, size_t N>
class SliceList {
public:
    using Slice = std::span<T>;

    void clear() { count_ = 0; }
    bool full() const { return count_ == N; }
    bool empty() const { return count_ == 0; }
    size_t size() const { return count_; }
    // Adds a range; empty ranges are skipped. The list must not be full.
    void push(Slice slice) {
        if (!slice.empty()) items_[count_++] = slice;
    }
    size_t totalBytes() const {
        size_t total = 0;
        for (size_t i = 0; i < count_; ++i) total += items_[i].size();
        return total;
    }
    const Slice* begin() const { return items_.data(); }
    const Slice* end() const { return items_.data() + count_; }
    const Slice& operator[](size_t i) const { return items_[i]; }

private:
    std::array<Slice, N> items_{};
    size_t count_ = 0;
};

using MutableSlices = SliceList<std::byte, 8>;
using ConstSlices = SliceList<const std::byte, 32>;

}  // namespace vlx
