/*
 * Tests ByteQueue, a byte queue built from fixed-size blocks taken from a BufferPool, and
 * AdaptiveReadSize, which picks the size of the next read. Bytes enter through prepare, which
 * hands out writable slices, and commit, which keeps how many of them were filled, or through
 * append. They leave through consume and truncate, erase takes them out of the middle, and gather
 * reads them without removal as slices from an offset. The pool's counters check that an empty
 * queue keeps no block and that steady relaying reuses blocks.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "proxy/AdaptiveReadSize.h"
#include "proxy/ByteQueue.h"

namespace vlx {
namespace {

std::string text(const ConstSlices& slices) {
    std::string out;
    for (auto s : slices) out.append(reinterpret_cast<const char*>(s.data()), s.size());
    return out;
}

// Writes up to n bytes of source into the queue through prepare/commit, as a read would.
size_t fill(ByteQueue& queue, const std::string& source, size_t from, size_t n) {
    MutableSlices space;
    queue.prepare(n, space);
    size_t copied = 0;
    for (auto s : space) {
        // Takes no more than the source has left and stops at the first slice not filled, so
        // commit counts only bytes written contiguously from the start of the space.
        size_t take = std::min(s.size(), source.size() - from - copied);
        std::memcpy(s.data(), source.data() + from + copied, take);
        copied += take;
        if (take < s.size()) break;
    }
    queue.commit(copied);
    return copied;
}

// Removing a range moves the bytes behind it back over it, across block edges, whatever
// part of the first block has been consumed already.
TEST(ByteQueue, EraseMovesTheRestBackAcrossBlocks) {
    constexpr size_t block = BufferPool::blockSize;
    std::mt19937 random(11);
    std::string source(3 * block + 100, '\0');
    for (auto& c : source) c = static_cast<char>('a' + random() % 26);
    struct Case {
        size_t consumed, offset, n;
    };
    // Each case is consumed, offset and n. Ranges lie inside a block, straddle a block edge, start
    // exactly on one, run past the end (3*block+90 plus 500 against 3*block+100 bytes, removing
    // only the last 10), or cover everything. std::string::erase clamps n the same way.
    const Case cases[] = {
        {0, 0, 10},           {0, 5, 1},         {0, block - 3, 6},     {0, block, block},
        {100, block - 110, 20}, {7, 2 * block, 99}, {0, 3 * block + 50, 50}, {0, 3 * block + 90, 500},
        {block + 1, 3, block}, {0, 0, 3 * block + 100},
    };
    for (const auto& c : cases) {
        BufferPool pool;
        ByteQueue queue(pool);
        // fill may take fewer bytes than asked, so filling repeats until the whole source is in.
        for (size_t at = 0; at < source.size();) at += fill(queue, source, at, source.size() - at);
        queue.consume(c.consumed);
        std::string expected = source.substr(c.consumed);
        expected.erase(std::min(c.offset, expected.size()), c.n);
        queue.erase(c.offset, c.n);
        ConstSlices out;
        std::string got;
        for (size_t at = 0; at < queue.size();) {
            out.clear();
            // gather may return fewer bytes than asked, so each call resumes at the count returned
            // so far.
            at += queue.gather(at, queue.size() - at, out);
            got += text(out);
        }
        EXPECT_EQ(queue.size(), expected.size()) << c.offset << "+" << c.n;
        const auto diff = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
        EXPECT_EQ(got, expected) << c.offset << "+" << c.n << " differs at " << (diff.first - got.begin());
    }
}

TEST(ByteQueue, KeepsBytesInOrderAcrossBlocksWhateverTheChunkSizes) {
    BufferPool pool;
    ByteQueue queue(pool);
    std::mt19937 random(7);
    std::string source(1'000'000, '\0');
    for (auto& c : source) c = static_cast<char>(random());
    std::string received;
    size_t written = 0;
    while (received.size() < source.size()) {
        if (written < source.size()) written += fill(queue, source, written, 1 + random() % 70000);
        ConstSlices out;
        // Reads from the front without removing anything, then consumes only part of what was
        // seen, so reads and writes interleave at random sizes.
        queue.gather(0, 1 + random() % 100000, out);
        std::string piece = text(out);
        size_t take = std::min(piece.size(), size_t{1} + random() % 50000);
        received += piece.substr(0, take);
        queue.consume(take);
        // The size always equals what was committed minus what was consumed.
        EXPECT_EQ(queue.size(), written - received.size());
    }
    EXPECT_TRUE(received == source);
}

TEST(ByteQueue, GathersFromAnOffsetAndTruncates) {
    BufferPool pool;
    ByteQueue queue(pool);
    std::string source;
    for (int i = 0; i < 40000; ++i) source += static_cast<char>('a' + i % 26);
    queue.append(source);
    queue.consume(100);
    ConstSlices out;
    queue.gather(20000, 30, out);
    EXPECT_EQ(text(out), source.substr(20100, 30));

    // 16284 kept bytes plus the 100 consumed at the block's start make 16384.
    queue.truncate(16284);  // ends exactly on the first block's end
    out.clear();
    queue.gather(0, queue.size(), out);
    EXPECT_EQ(text(out), source.substr(100, 16284));
    queue.append("XYZ");
    out.clear();
    queue.gather(16280, 10, out);
    // Only 7 bytes exist from offset 16280: source bytes 16380 to 16383, then the appended "XYZ"
    // in a fresh block.
    EXPECT_EQ(text(out), source.substr(16380, 4) + "XYZ");
}

TEST(ByteQueue, AnEmptyQueueHoldsNoBlock) {
    BufferPool pool;
    {
        ByteQueue queue(pool);
        queue.append(std::string(50000, 'x'));
        queue.consume(50000);
        MutableSlices space;
        queue.prepare(60000, space);
        // Committing nothing after a large prepare must return the prepared blocks, the same as
        // emptying by consume or truncate.
        queue.commit(0);
        EXPECT_EQ(pool.idleBlocks(), pool.blocksAllocated());
        queue.append("abc");
        queue.truncate(0);
        EXPECT_EQ(pool.idleBlocks(), pool.blocksAllocated());
    }
    EXPECT_EQ(pool.idleBlocks(), pool.blocksAllocated());
}

TEST(ByteQueue, RelayingAllocatesNothingOnceWarm) {
    BufferPool pool;
    ByteQueue queue(pool);
    std::string chunk(65536, 'r');
    auto cycle = [&] {
        for (int i = 0; i < 20; ++i) fill(queue, chunk, 0, chunk.size());
        while (!queue.empty()) queue.consume(std::min<size_t>(queue.size(), 40000));
    };
    cycle();
    // Counted after one cycle; a hundred more cycles of the same pattern must not allocate another
    // block.
    size_t warm = pool.blocksAllocated();
    for (int i = 0; i < 100; ++i) cycle();
    EXPECT_EQ(pool.blocksAllocated(), warm);
}

TEST(AdaptiveReadSize, GrowsFastShrinksSlowlyWithinBounds) {
    AdaptiveReadSize size;
    // Starts at 2048. A read that fills the offered size lifts it to 32768 and then to 65536,
    // which is the ceiling. One short read keeps the size and a second one halves it, and a long
    // run of empty reads brings it down to 64.
    EXPECT_EQ(size.next(), 2048u);
    size.record(2048);
    EXPECT_EQ(size.next(), 32768u);
    size.record(32768);
    EXPECT_EQ(size.next(), 65536u);
    size.record(65536);
    EXPECT_EQ(size.next(), 65536u);
    size.record(100);
    EXPECT_EQ(size.next(), 65536u) << "one small read does not shrink";
    size.record(100);
    EXPECT_EQ(size.next(), 32768u);
    for (int i = 0; i < 100; ++i) size.record(0);
    EXPECT_EQ(size.next(), 64u);
}

}  // namespace
}  // namespace vlx
