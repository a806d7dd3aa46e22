#pragma once

#include <algorithm>
#include <string>
#include <utility>

namespace vlx::test {

// Bytes read from a connection but not taken yet, for reading up to a marker or a count
// over any readSome(char*, size_t) that gives the bytes read, 0 at the end or less on
// failure.
class PendingInput {
public:
    // Everything up to and including text, or all that came before the input ended.
    template <class ReadSome>
    std::string takeUntil(const std::string& text, ReadSome&& readSome) {
        while (bytes_.find(text) == std::string::npos && readMore(readSome)) {
        }
        size_t at = bytes_.find(text);
        return take(at == std::string::npos ? bytes_.size() : at + text.size());
    }
    // n bytes, or fewer when the input ended first.
    template <class ReadSome>
    std::string takeExactly(size_t n, ReadSome&& readSome) {
        while (bytes_.size() < n && readMore(readSome)) {
        }
        return take(std::min(n, bytes_.size()));
    }
    // Reads to the end of the input; true when it ended rather than failed.
    template <class ReadSome>
    std::string takeToEnd(ReadSome&& readSome, bool& ended) {
        char buffer[16384];
        for (;;) {
            auto n = readSome(buffer, sizeof buffer);
            if (n <= 0) {
                ended = n == 0;
                return std::exchange(bytes_, {});
            }
            bytes_.append(buffer, static_cast<size_t>(n));
        }
    }

private:
    template <class ReadSome>
    bool readMore(ReadSome& readSome) {
        char buffer[16384];
        auto n = readSome(buffer, sizeof buffer);
        if (n <= 0) return false;
        bytes_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    std::string take(size_t n) {
        std::string out = bytes_.substr(0, n);
        bytes_.erase(0, n);
        return out;
    }

    std::string bytes_;
};

}  // namespace vlx::test
