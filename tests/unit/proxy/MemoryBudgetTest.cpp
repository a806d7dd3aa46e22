#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "proxy/BufferPool.h"
#include "proxy/ByteQueue.h"
#include "proxy/MemoryBudget.h"
#include "proxy/ProxySession.h"

namespace vlx {
namespace {

using Side = ProxySession::Side;

TEST(MemoryBudget, ChargesEveryBlockInUseAcrossPoolsAndNothingIdle) {
    MemoryBudget budget(1u << 20);
    BufferPool first(2, &budget);
    BufferPool second(2, &budget);
    {
        ByteQueue a(first);
        ByteQueue b(second);
        a.append(std::string(3 * BufferPool::blockSize, 'a'));
        b.append(std::string(BufferPool::blockSize + 1, 'b'));
        EXPECT_EQ(budget.used(), 5 * BufferPool::blockSize);
        a.consume(BufferPool::blockSize);
        EXPECT_EQ(budget.used(), 4 * BufferPool::blockSize);
    }
    EXPECT_EQ(budget.used(), 0u);
    // The free lists are capped; the rest went back to the allocator.
    EXPECT_EQ(first.idleBlocks(), 2u);
    EXPECT_EQ(first.freedBlocks(), 1u);
    EXPECT_EQ(first.takeFreedBlocks(), 1u);
    EXPECT_EQ(first.freedBlocks(), 0u);
}

// One pair's session with tunnel bytes flowing, its blocks charged to budget.
struct Pair {
    Pair(MemoryBudget& budget, size_t maxIdle = 64) : pool(maxIdle, &budget), session(pool, "", limits(budget)) {
        read(Side::client, "CONNECT t.test:443 HTTP/1.1\r\n\r\n");
        EXPECT_EQ(session.takeRequest(), ProxySession::Request::connectUpstream);
        session.upstreamConnected();
        drain(Side::upstream);
        read(Side::upstream, "HTTP/1.1 200 OK\r\n\r\n");
        drain(Side::client);
    }
    static ProxySession::Limits limits(const MemoryBudget& budget) {
        ProxySession::Limits l;
        l.budget = &budget;
        return l;
    }
    size_t read(Side side, std::string_view data) {
        MutableSlices space;
        session.readSpace(side, space);
        size_t copied = 0;
        for (auto s : space) {
            const size_t take = std::min(s.size(), data.size() - copied);
            std::memcpy(s.data(), data.data() + copied, take);
            copied += take;
        }
        if (!space.empty()) session.commitRead(side, copied);
        return copied;
    }
    size_t drain(Side side) {
        size_t total = 0;
        for (;;) {
            ConstSlices out;
            session.output(side, out);
            if (out.empty()) return total;
            total += out.totalBytes();
            session.commitWrite(side, out.totalBytes());
        }
    }
    BufferPool pool;
    ProxySession session;
};

TEST(MemoryBudget, AnExhaustedBudgetPausesPairsWithBytesToWriteAndNeverOnesWithout) {
    MemoryBudget budget(256 * 1024);
    Pair hog(budget);
    Pair other(budget);
    const std::string chunk(64 * 1024, 'x');

    // The hog's remote does not read: it fills the budget, well below its high-water mark.
    size_t queued = 0;
    while (hog.session.wantsRead(Side::client)) queued += hog.read(Side::client, chunk);
    EXPECT_TRUE(budget.exhausted());
    EXPECT_LT(queued, budget.limit() + chunk.size());

    // Another pair still moves: with nothing queued it may read, then it waits for its
    // write before reading again.
    EXPECT_TRUE(other.session.wantsRead(Side::upstream));
    const size_t taken = other.read(Side::upstream, chunk);
    EXPECT_GT(taken, 0u);
    EXPECT_FALSE(other.session.wantsRead(Side::upstream));
    EXPECT_EQ(other.drain(Side::client), taken);
    EXPECT_TRUE(other.session.wantsRead(Side::upstream));

    // Once the hog's remote takes its bytes, the budget frees and both read freely again.
    EXPECT_EQ(hog.drain(Side::upstream), queued);
    EXPECT_FALSE(budget.exhausted());
    EXPECT_TRUE(hog.session.wantsRead(Side::client));
    other.read(Side::upstream, chunk);
    EXPECT_TRUE(other.session.wantsRead(Side::upstream));
}

TEST(MemoryBudget, ReadSpaceNeverTakesThePairsPastTheBudgetByMoreThanABlockEach) {
    MemoryBudget budget(256 * 1024);
    Pair hog(budget);
    Pair other(budget);
    const std::string chunk(64 * 1024, 'x');
    // Full reads make the other pair's read guess grow to its largest.
    for (int i = 0; i < 4; ++i) {
        other.read(Side::upstream, chunk);
        other.drain(Side::client);
    }

    // Read space is charged when prepared: as the budget fills, reads shrink to what is left.
    while (hog.session.wantsRead(Side::client)) {
        hog.read(Side::client, chunk);
        ASSERT_LE(budget.used(), budget.limit());
    }
    EXPECT_GT(budget.used() + BufferPool::blockSize, budget.limit());

    // A pair with nothing queued still moves, but takes one block, not its usual guess.
    ASSERT_TRUE(other.session.wantsRead(Side::upstream));
    MutableSlices space;
    other.session.readSpace(Side::upstream, space);
    EXPECT_EQ(space.totalBytes(), BufferPool::blockSize);
    EXPECT_LE(budget.used(), budget.limit() + BufferPool::blockSize);
    other.session.abandonRead(Side::upstream);
}

TEST(MemoryBudget, BytesThatCannotBeWrittenYetDoNotStopReading) {
    MemoryBudget budget(64 * 1024);
    BufferPool filler(64, &budget);
    ByteQueue full(filler);
    full.append(std::string(budget.limit(), 'f'));
    ASSERT_TRUE(budget.exhausted());

    // A head arriving in pieces is read on: only a whole head can go anywhere.
    BufferPool pool(64, &budget);
    ProxySession session(pool, "", Pair::limits(budget));
    for (std::string_view piece : {"CONNECT t.test:443 HTTP/1.1\r\n", "Host: t.test\r\n", "\r\n"}) {
        ASSERT_TRUE(session.wantsRead(Side::client));
        MutableSlices space;
        session.readSpace(Side::client, space);
        std::memcpy(space[0].data(), piece.data(), piece.size());
        session.commitRead(Side::client, piece.size());
    }
    EXPECT_EQ(session.takeRequest(), ProxySession::Request::connectUpstream);
}

}  // namespace
}  // namespace vlx
