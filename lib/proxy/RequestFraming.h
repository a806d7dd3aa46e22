#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/ChunkedBodyParser.h"
#include "proxy/PendingRequests.h"
#include "proxy/RequestHeadParser.h"

namespace vlx {

// Finds where each request in the client's byte stream begins and ends, and how far the
// stream is known good: heads are read whole, bodies delimited by Content-Length or
// chunk framing. After a CONNECT head, or an upgrade request's body, the stream is held
// until the answer decides whether what follows is raw or another request. Positions
// count from the stream's first byte. It never copies or allocates.
class RequestFraming {
public:
    enum class Stage { head, lengthBody, chunkedBody, held, raw };
    enum class Event {
        none,
        requestLine,  // the first request's line is complete (the PAC paths are decided on it)
        head,         // a head is complete: lastHead() describes it
        refused,      // the stream cannot be passed on from here: refusal() says why
    };
    struct Step {
        size_t taken;
        Event event;
    };
    // What the session needs of a complete head.
    struct Head {
        uint64_t start = 0;           // position of the head's first byte
        uint64_t requestLineEnd = 0;  // position just after the request line's line end
        RequestKind kind = RequestKind::ordinary;
        bool hasProxyAuthorization = false;
    };

    explicit RequestFraming(size_t maxHeadBytes) : maxHeadBytes_(maxHeadBytes) {}

    // Reads bytes from position at (where the last step stopped), up to the first event.
    Step advance(std::span<const std::byte> bytes, uint64_t at);
    // The held stream goes on: raw (the remote switched) or as the next request. An answer
    // that comes while the request's body is still arriving decides what follows the body.
    void release(bool raw);

    Stage stage() const { return stage_; }
    // Reading bytes that must be checked before they go: a head, chunk framing, or held bytes.
    bool examining() const { return stage_ == Stage::head || stage_ == Stage::chunkedBody || stage_ == Stage::held; }
    bool inBody() const { return stage_ == Stage::lengthBody || stage_ == Stage::chunkedBody; }
    bool firstRequest() const { return firstRequest_; }
    // A head is being read and no byte of it has come yet.
    bool atHeadStart() const { return stage_ == Stage::head && head_.consumed() == 0; }
    // Everything before this position is known good and may go.
    uint64_t sendableEnd() const { return sendableEnd_; }
    // Where the head or body being read began.
    uint64_t elementStart() const { return elementStart_; }
    // The head being read (its request line decides the PAC paths).
    const RequestHeadParser& head() const { return head_; }
    const Head& lastHead() const { return lastHead_; }
    // The status code for a refusal.
    int refusal() const { return refusal_; }

private:
    Step advanceHead(std::span<const std::byte> bytes, uint64_t at);
    Step advanceChunked(std::span<const std::byte> bytes, uint64_t at);
    Event refuse(int code);
    void headComplete(uint64_t end);
    void bodyComplete(uint64_t end);
    void startHead(uint64_t at);
    RequestKind kind() const;

    size_t maxHeadBytes_;
    Stage stage_ = Stage::head;
    RequestHeadParser head_;
    ChunkedBodyParser chunks_;
    uint64_t elementStart_ = 0;
    uint64_t sendableEnd_ = 0;
    uint64_t bodyRemaining_ = 0;
    bool firstRequest_ = true;
    // What follows the body being read: an upgrade request waits for its answer, unless
    // that answer came before the body ended.
    enum class AfterBody : uint8_t { nextHead, held, raw };
    AfterBody afterBody_ = AfterBody::nextHead;
    int refusal_ = 0;
    Head lastHead_;
};

}  // namespace vlx
