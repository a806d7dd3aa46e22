/*
 * Drives one ProxySession through a full request and answer cycle, checking awaitingHead,
 * awaitingAnswer and canAnswerInOrder at each step, and checks when the session starts relaying
 * bytes raw. Pair feeds bytes in through readSpace and commitRead, drains output through output
 * and commitWrite, and answers the session's request for an upstream. A request reaches the remote
 * only when read, connect and writeAll run in that order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "proxy/BufferPool.h"
#include "proxy/ProxySession.h"

namespace vlx {
namespace {

using Side = ProxySession::Side;

// One session with nothing in the way of its writes.
struct Pair {
    // Declared before session so it is built first; the session is given a reference to it.
    BufferPool pool;
    // Every request head that reaches the remote gets this credentials line, unless the head
    // already carries its own.
    ProxySession session{pool, "Proxy-Authorization: Basic dTpw\r\n"};

    // Keeps asking for space until every byte is taken. The ASSERT fails the test and leaves only
    // this helper if the session stops offering space, so callers must not rely on later steps
    // having run.
    void read(Side side, std::string_view data) {
        while (!data.empty()) {
            MutableSlices space;
            session.readSpace(side, space);
            ASSERT_FALSE(space.empty());
            size_t copied = 0;
            for (auto s : space) {
                // A slice may be larger than what is left, so only the remaining bytes are copied;
                // copied can end below the space offered.
                const size_t take = std::min(s.size(), data.size() - copied);
                std::memcpy(s.data(), data.data() + copied, take);
                copied += take;
            }
            session.commitRead(side, copied);
            data.remove_prefix(copied);
        }
    }
    // Commits everything offered on each pass, so no write is ever partial here; it returns once
    // the session offers nothing.
    void writeAll(Side side) {
        for (;;) {
            ConstSlices out;
            session.output(side, out);
            if (out.empty()) return;
            session.commitWrite(side, out.totalBytes());
        }
    }
    void connect() {
        // Valid only after a whole first head has been read; a second call on the same Pair would
        // find no new request.
        ASSERT_EQ(session.takeRequest(), ProxySession::Request::connectUpstream);
        session.upstreamConnected();
    }
};

TEST(ProxySessionLifecycle, AHeadIsAwaitedFromTheStartThenOnlyOnceANextOneBegins) {
    Pair p;
    EXPECT_TRUE(p.session.awaitingHead()) << "a new connection owes its first head";
    // The head is cut inside the Host value, so it is still owed.
    p.read(Side::client, "GET http://a.test/ HTTP/1.1\r\nHost: a");
    EXPECT_TRUE(p.session.awaitingHead());
    p.read(Side::client, ".test\r\n\r\n");
    EXPECT_FALSE(p.session.awaitingHead());
    p.connect();
    p.writeAll(Side::upstream);
    EXPECT_TRUE(p.session.awaitingAnswer());
    // The request has gone and its answer has not come, so nothing may be answered out of turn.
    EXPECT_FALSE(p.session.canAnswerInOrder()) << "its answer is owed first";

    p.read(Side::upstream, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_FALSE(p.session.awaitingAnswer());
    EXPECT_TRUE(p.session.canAnswerInOrder());
    p.writeAll(Side::client);
    // Once the answer has reached the client and no new byte has come, neither timer should run.
    EXPECT_FALSE(p.session.awaitingHead()) << "an idle kept-alive connection owes nothing";
    EXPECT_FALSE(p.session.awaitingAnswer()) << "an idle kept-alive connection owes nothing";
    // One byte is enough to begin a new head and restart the head wait.
    p.read(Side::client, "G");
    EXPECT_TRUE(p.session.awaitingHead());
    EXPECT_FALSE(p.session.awaitingAnswer());
    p.read(Side::client, "ET http://a.test/2 HTTP/1.1\r\n\r\n");
    p.writeAll(Side::upstream);
    EXPECT_TRUE(p.session.awaitingAnswer()) << "every answer is timed, not the first only";
    // The head declares 4 body bytes and only 2 have come, so the answer is under way rather than
    // awaited.
    p.read(Side::upstream, "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbo");
    EXPECT_FALSE(p.session.awaitingAnswer()) << "an answer under way is not timed";
    EXPECT_FALSE(p.session.canAnswerInOrder());
}

TEST(ProxySessionLifecycle, BytesBypassTheSessionOnlyOnARawStreamTheRemoteHasAnswered) {
    struct Case {
        const char* name;
        std::string request;
        std::string answer;
        bool raw;
    };
    // Only a 2xx to CONNECT or a 101 to an upgrade request switches to raw relaying; a refused
    // CONNECT and a plain 200 keep parsing.
    const Case cases[] = {
        {"openTunnel", "CONNECT t.test:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 200 Connection established\r\n\r\n", true},
        {"refusedTunnel", "CONNECT t.test:443 HTTP/1.1\r\n\r\n", "HTTP/1.1 407 Who\r\nContent-Length: 0\r\n\r\n",
         false},
        {"switchedProtocol", "GET http://a.test/ws HTTP/1.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
         "HTTP/1.1 101 Switching Protocols\r\n\r\n", true},
        {"plainRequest", "GET http://a.test/ HTTP/1.1\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        Pair p;
        p.read(Side::client, c.request);
        p.connect();
        p.writeAll(Side::upstream);
        // Checked after the request has gone and before any answer byte, so no case may switch to
        // raw early.
        EXPECT_FALSE(p.session.relaysRaw()) << c.name << ": before the remote's answer";
        p.read(Side::upstream, c.answer);
        EXPECT_EQ(p.session.relaysRaw(), c.raw) << c.name;
    }
}

}  // namespace
}  // namespace vlx
