#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/AnswerHeadParser.h"
#include "proxy/ChunkedBodyParser.h"
#include "proxy/PendingRequests.h"

namespace vlx {

// Finds where each of the remote's answers ends, without copying or changing a byte:
// interim 1xx heads, no body for HEAD, 1xx, 204 and 304, then Content-Length, chunked,
// or until the remote closes. A final head with chunked beside Content-Length is read as
// chunked, and the length lines are named for its owner to remove before the head goes. A 2xx to CONNECT or a 101 to an upgrade ends the HTTP
// stream: what follows is raw. A stream whose framing is broken (a head that is bad,
// too long or cut short, a 101 no request asked for, broken chunk framing) is never
// read again.
class AnswerFraming {
public:
    static constexpr size_t defaultMaxHeadBytes = 128 * 1024;

    enum class Event {
        none,      // more bytes are needed
        complete,  // the answer for the front request has ended
        switched,  // the front request's answer opened a tunnel or switched protocols
        broken,    // the answers cannot be told apart any more
    };
    struct Step {
        size_t taken;
        Event event;
    };

    AnswerFraming() = default;
    explicit AnswerFraming(size_t maxHeadBytes) : maxHeadBytes_(maxHeadBytes) {}

    // Reads bytes of the answer to a request of kind, up to the first event.
    Step consume(std::span<const std::byte> bytes, RequestKind kind);
    // The remote ended its output: complete when that ends an answer read until close,
    // broken when it cuts a head or a body short.
    Event endOfInput();
    // The answers cannot be paired any more (one came that no request asked for).
    void giveUp() { stage_ = Stage::broken; }

    // Bytes at the end of what has been consumed that are no answer's yet: a head still
    // incomplete, or the head that broke the stream. They must not reach the client,
    // which would pair them with a request as an answer.
    size_t withheld() const { return stage_ == Stage::head || headBroke_ ? head_.consumed() : 0; }
    // The stream broke before any byte of the final answer it was on had been released:
    // a local answer can still stand in its place.
    bool brokeBeforeAnswer() const { return stage_ == Stage::broken && (headBroke_ || head_.consumed() == 0); }

    // No byte of the next answer has come yet.
    bool betweenAnswers() const { return stage_ == Stage::head && head_.consumed() == 0; }
    // No byte of the next answer has reached the client: its head, if begun, is withheld.
    bool answerUnreleased() const { return stage_ == Stage::head; }
    // Bytes are no longer read as answers (a switch, or broken framing).
    bool raw() const { return stage_ == Stage::raw || stage_ == Stage::broken; }
    bool broken() const { return stage_ == Stage::broken; }
    // Interim (1xx) heads read so far: each is a sign that the remote works on the answer.
    uint64_t interimAnswers() const { return interimAnswers_; }

    // The lines of the head just completed that must not reach the client (empty when
    // none), and that head's length; the owner removes them, then calls linesRemoved().
    std::span<const AnswerHeadParser::Line> linesToRemove() const {
        return std::span(removeLines_.data(), removeCount_);
    }
    size_t removalHeadLength() const { return removalHeadLength_; }
    void linesRemoved() { removeCount_ = 0; }

private:
    enum class Stage { head, length, chunked, untilClose, raw, broken };

    Step consumeHead(std::span<const std::byte> bytes, RequestKind kind);
    Event headComplete(RequestKind kind);
    Event finish();
    Event breakInHead();

    size_t maxHeadBytes_ = defaultMaxHeadBytes;
    Stage stage_ = Stage::head;
    bool headBroke_ = false;
    AnswerHeadParser head_;
    ChunkedBodyParser chunks_;
    uint64_t remaining_ = 0;
    uint64_t interimAnswers_ = 0;
    std::array<AnswerHeadParser::Line, AnswerHeadParser::maxLengthLines> removeLines_{};
    size_t removeCount_ = 0;
    size_t removalHeadLength_ = 0;
};

}  // namespace vlx
