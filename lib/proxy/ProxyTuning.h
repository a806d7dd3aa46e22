#pragma once

#include <chrono>
#include <cstddef>

namespace vlx {

// The local proxy's time-outs and memory limits. The defaults are the product's; tests
// shorten them so that they run fast.
struct ProxyTuning {
    // The remote proxy must accept the TCP connection within this time (else 502).
    std::chrono::milliseconds connectTimeout{10'000};
    // A client's request head must be complete within this time (else 408).
    std::chrono::milliseconds headTimeout{30'000};
    // A request body must bring a byte within this time (else 408, or the pair closes
    // once an answer has started).
    std::chrono::milliseconds bodyTimeout{30'000};
    // The remote must start each answer within this time (else 504 in its place); an
    // interim answer starts the wait anew. Long polls and slow reports take minutes. An
    // answer once started must bring a byte within this time too, unless the client is
    // the one not taking it (else both sides get a reset).
    std::chrono::milliseconds answerTimeout{15 * 60'000};
    // Bytes written that the peer takes none of within this time are given up: once the
    // client has ended its output, those it sent the remote; before the client's side is
    // reset, those written to the client.
    std::chrono::milliseconds drainTimeout{60'000};
    // Bytes that all connections together may hold in buffers before reading pauses.
    size_t memoryBudget = 64u << 20;
    // Free buffer blocks each event loop keeps for reuse; more are given back.
    size_t idleBlocksPerLoop = 64;
};

}  // namespace vlx
