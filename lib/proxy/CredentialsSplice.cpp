/*
 * Sends the client's queued bytes upstream with the credentials line spliced in at each recorded
 * stream position: gather lists queue slices and the line's unsent part in stream order, and
 * commit splits a written count between line copies and queue bytes, so both take the same
 * consumed value.
 */
#include "proxy/CredentialsSplice.h"

#include <algorithm>

namespace vlx {

void CredentialsSplice::gather(const ByteQueue& queue, uint64_t consumed, size_t sendable, ConstSlices& out) const {
    size_t position = 0;
    for (size_t i = 0; i < count_; ++i) {
        // Positions count from the stream's start, so subtracting consumed gives the copy's offset
        // in the queue; for example, consumed 100 and position 130 put the line after the queue's
        // first 30 bytes.
        const size_t offset = static_cast<size_t>(at(i) - consumed);
        if (offset > sendable) break;
        const size_t span = offset - position;
        if (queue.gather(position, span, out) < span || out.full()) return;
        const auto rest = line_.substr(i == 0 ? sent_ : 0);
        out.push(std::span<const std::byte>(reinterpret_cast<const std::byte*>(rest.data()), rest.size()));
        if (out.full()) return;
        position = offset;
    }
    queue.gather(position, sendable - position, out);
}

void CredentialsSplice::commit(ByteQueue& queue, uint64_t& consumed, size_t n) {
    while (n > 0) {
        // A copy due at consumed is taken before any queue byte, and sent_ carries a partly
        // written copy into the next call.
        if (count_ > 0 && at(0) == consumed) {
            const size_t take = std::min(n, line_.size() - sent_);
            sent_ += take;
            n -= take;
            if (sent_ == line_.size()) {
                pop();
                sent_ = 0;
            }
            continue;
        }
        const size_t take = count_ == 0 ? n : std::min<size_t>(n, static_cast<size_t>(at(0) - consumed));
        queue.consume(take);
        consumed += take;
        n -= take;
    }
}

}  // namespace vlx
