#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "proxy/AnswerStream.h"
#include "proxy/BufferPool.h"
#include "proxy/MemoryBudget.h"
#include "proxy/PendingRequests.h"
#include "proxy/RequestStream.h"
#include "proxy/SliceList.h"

namespace vlx {

// What happens to the bytes of one proxied connection pair, without any socket: the
// client's first request decides between a PAC answer and the remote; every request is
// framed, so that the credentials line is spliced in after each request line that lacks
// one, and every answer is framed and paired with its request in order. Bytes after a
// CONNECT or an upgrade request are held until its answer: raw after a 2xx to CONNECT or
// a 101, else read as the next request. A request that cannot be passed on is answered
// (400, 405, 431, 505) once every earlier answer has reached the client; one whose body
// breaks after its head has gone ends the pair just as soon, its 400 standing in for its
// own answer unless that has begun. Once the remote's bytes cannot be paired with
// requests (an answer no request asked for, or one that cannot be framed), the answers
// paired so far go, a 502 stands in for an answer owed and not begun, and the pair
// closes. Each direction is bounded by a high-water mark, and each side's end of output
// is passed on to the other: the client's once every answer owed to it is in.
// The event loop moves bytes in and out; this class decides what may move, between the
// client's RequestStream and the remote's AnswerStream.
class ProxySession {
public:
    enum class Side { client, upstream };
    enum class Request { none, connectUpstream, serveLocalPac, serveExternalPac };

    struct Limits {
        size_t highWaterMark = 1024 * 1024;  // unsent bytes that pause reading the other side
        size_t lowWaterMark = 256 * 1024;    // reading resumes when they drain below this
        size_t maxHeadBytes = 128 * 1024;    // longest request head (and chunk-size line, trailers)
        // Shared by every connection: while it is exhausted, a side is read only when the
        // bytes queued from it cannot be written anyway (so every pair keeps moving).
        const MemoryBudget* budget = nullptr;
    };

    // authorizationLine: the whole header line with its CR LF; empty inserts nothing.
    // The text must outlive the session.
    ProxySession(BufferPool& pool, std::string_view authorizationLine);
    ProxySession(BufferPool& pool, std::string_view authorizationLine, Limits limits);

    // Space for the next read from side (out is left empty when side must not be read).
    void readSpace(Side side, MutableSlices& out);
    // n bytes from side have landed in the space that readSpace gave.
    void commitRead(Side side, size_t n);
    // The read found nothing to take (it would have blocked): the space is given back.
    void abandonRead(Side side);
    // The peer on side has ended its output.
    void endOfInput(Side side);

    // What the first request asked the loop to do; given once.
    Request takeRequest();
    void upstreamConnected();
    // Answers the client with "HTTP/1.1 <code> <message>" and an empty line behind what
    // it has been given already, then the pair closes; nothing more goes upstream.
    void sendErrorResponse(int code, std::string_view message);
    // Sends a local answer (a PAC script) to the client; then the pair closes.
    void answerClient(std::string_view answer);

    // The bytes to write to side now (out is cleared first).
    void output(Side side, ConstSlices& out) const;
    // n bytes of output(side) have been written.
    void commitWrite(Side side, size_t n);

    bool wantsRead(Side side) const;
    // The end of output is to be passed on to side now (shutdown of its sending).
    bool needsShutdown(Side side) const;
    void shutdownDone(Side side);
    // Nothing more will move on this pair: both connections may close.
    bool finished() const;

    // A request head is awaited and incomplete: the first one from the start, a later one
    // once its first byte has come (an idle kept-alive connection awaits nothing).
    bool awaitingHead() const;
    // No request has been read whole yet.
    bool firstRequest() const { return requests_.framing().firstRequest(); }
    // A request body is being read from the client.
    bool awaitingBody() const;
    // A request has gone (or is going) upstream and no byte of its answer has reached the
    // client yet.
    bool awaitingAnswer() const;
    // An answer's head has reached the client and the rest of it has not come (a tunnel
    // or a switched protocol owes nothing).
    bool answerRestOwed() const {
        return phase_ == Phase::relaying && !answers_.framing().answerUnreleased() && !answers_.framing().raw();
    }
    // A local error answer would reach the client in its place: no answer has started
    // and none other is owed before it.
    bool canAnswerInOrder() const;
    // Grows whenever the client sends a byte, an interim answer comes or an answer ends:
    // time-outs count from it.
    uint64_t progress() const {
        return requests_.queueEnd() + answersEnded_ + answers_.framing().interimAnswers();
    }
    // The peer on side has ended its output.
    bool inputEnded(Side side) const { return direction(side).ended; }
    // Bytes pass raw both ways (an open tunnel or a switched protocol the remote has
    // answered) and nothing is held or left to insert: they may bypass this session.
    bool relaysRaw() const {
        return requests_.framing().stage() == RequestFraming::Stage::raw && answers_.framing().raw() &&
               !answers_.framing().broken() && requests_.insertsEmpty() && phase_ == Phase::relaying &&
               upstream_ == Upstream::connected;
    }

    // For tests and diagnostics.
    size_t pendingBytes(Side towards) const;
    bool upstreamRequested() const { return upstream_ != Upstream::none; }
    // The remote's answers can no longer be paired with requests: nothing more goes to it.
    bool answersUnpaired() const { return answers_.framing().broken(); }
    // Some bytes of an answer have come and the rest has not.
    bool answerUnderway() const { return !answers_.framing().betweenAnswers(); }
    // A request has been refused, answered yet or not.
    bool refusedRequest() const { return refusedRequest_; }
    // The pair ends within an answer the client has begun to get (its request broke, or
    // the remote's framing or output did): the client must see it cut, not an orderly end.
    bool answerCut() const { return answerCut_; }

private:
    enum class Phase {
        first,      // nothing of the first request may leave yet
        relaying,   // the remote has been asked for
        localPac,   // the first request asks for a PAC script; it is being made
        answering,  // a local answer goes to the client, then the pair closes
    };
    enum class Upstream { none, requested, connected };
    // One side's connection: its peer's end of output, ours passed on to it, reading paused.
    struct Direction {
        bool ended = false;
        bool shutDown = false;  // our own sending to this side has ended
        bool paused = false;    // the bytes queued from it are above the mark
    };

    Direction& direction(Side side) { return side == Side::client ? client_ : remote_; }
    const Direction& direction(Side side) const { return side == Side::client ? client_ : remote_; }
    bool parseStalled() const { return requests_.stalled(pending_.full()); }
    // Nothing more from the client can go upstream: refused, held for good, or the
    // answers cannot be read.
    bool upstreamBlocked() const;
    bool mayParse() const;
    void parse();
    void onRequestLine();
    void onHead();
    void refuse(int code);
    void frameAnswers();
    void onAnswerEvent(AnswerFraming::Event event);
    void answerEnded();
    // The answers owed before a refusal have all ended: it is next.
    bool refusalDue() const { return refusal_ != 0 && pending_.size() == (refusalOwed_ ? 1 : 0); }
    void sendDueRefusal();
    void answersBroken();
    void clientEnded();
    void dropHeld();
    void settle();
    static void updatePause(bool& paused, size_t size, const Limits& limits);
    size_t sendable(Side towards) const;
    // The most a read may take towards that side without overrunning the memory budget.
    size_t readAllowance(Side towards) const;

    Limits limits_;
    RequestStream requests_;
    AnswerStream answers_;
    PendingRequests pending_;

    Phase phase_ = Phase::first;
    Upstream upstream_ = Upstream::none;
    Request request_ = Request::none;
    uint64_t answersEnded_ = 0;
    int refusal_ = 0;  // a refusal waiting for the answers before it (its status code)
    // The refused request has reached the remote (its body broke): the refusal stands in
    // for its answer, which is owed last.
    bool refusalOwed_ = false;
    bool refusedRequest_ = false;
    bool answerCut_ = false;
    Direction client_;
    Direction remote_;
};

}  // namespace vlx
