#include "proxy/AnswerFraming.h"

#include <algorithm>

namespace vlx {

AnswerFraming::Step AnswerFraming::consume(std::span<const std::byte> bytes, RequestKind kind) {
    switch (stage_) {
    case Stage::head: return consumeHead(bytes, kind);
    case Stage::length: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(remaining_, bytes.size()));
        remaining_ -= take;
        return {take, remaining_ == 0 ? finish() : Event::none};
    }
    case Stage::chunked: {
        const uint64_t before = chunks_.consumed();
        const auto result = chunks_.consume(bytes);
        const size_t take = static_cast<size_t>(chunks_.consumed() - before);
        if (result == ChunkedBodyParser::Result::bad) {
            stage_ = Stage::broken;
            return {take, Event::broken};
        }
        return {take, result == ChunkedBodyParser::Result::good ? finish() : Event::none};
    }
    case Stage::untilClose:
    case Stage::raw:
    case Stage::broken: return {bytes.size(), Event::none};
    }
    return {bytes.size(), Event::none};
}

AnswerFraming::Step AnswerFraming::consumeHead(std::span<const std::byte> bytes, RequestKind kind) {
    const size_t before = head_.consumed();
    const auto result = head_.consume(bytes);
    const size_t take = head_.consumed() - before;
    if (result == AnswerHeadParser::Result::bad) return {take, breakInHead()};
    // Held from the client until it ends, a head may not grow without bound; the limit is
    // the same however the remote's bytes fall into reads.
    if (head_.consumed() > maxHeadBytes_) return {take, breakInHead()};
    return {take, result == AnswerHeadParser::Result::good ? headComplete(kind) : Event::none};
}

AnswerFraming::Event AnswerFraming::headComplete(RequestKind kind) {
    const int code = head_.statusCode();
    if (code == 101) {
        // Switching protocols that the request did not ask for: nothing after it can be read.
        if (kind != RequestKind::upgrade) return breakInHead();
        stage_ = Stage::raw;
        return Event::switched;
    }
    if (kind == RequestKind::connect && code / 100 == 2) {
        stage_ = Stage::raw;
        return Event::switched;
    }
    if (code / 100 == 1) {
        // An interim answer; the final one follows.
        ++interimAnswers_;
        head_.reset();
        return Event::none;
    }
    // Chunked wins over a length beside it: the length's lines go before the client sees
    // the head, so that it cannot read the body another way.
    const auto lines = head_.lengthLinesToRemove();
    removeCount_ = lines.size();
    std::copy(lines.begin(), lines.end(), removeLines_.begin());
    removalHeadLength_ = head_.consumed();
    if (kind == RequestKind::head || code == 204 || code == 304) return finish();
    switch (head_.body()) {
    case AnswerHeadParser::Body::length:
        remaining_ = head_.contentLength();
        if (remaining_ == 0) return finish();
        stage_ = Stage::length;
        return Event::none;
    case AnswerHeadParser::Body::chunked:
        chunks_.reset();
        stage_ = Stage::chunked;
        return Event::none;
    case AnswerHeadParser::Body::untilClose: stage_ = Stage::untilClose; return Event::none;
    }
    return Event::none;
}

AnswerFraming::Event AnswerFraming::finish() {
    stage_ = Stage::head;
    head_.reset();
    return Event::complete;
}

AnswerFraming::Event AnswerFraming::breakInHead() {
    stage_ = Stage::broken;
    headBroke_ = true;
    return Event::broken;
}

AnswerFraming::Event AnswerFraming::endOfInput() {
    if (stage_ == Stage::untilClose) return finish();
    // A head cut short cannot be told from a whole one by the client.
    if (stage_ == Stage::head && head_.consumed() > 0) return breakInHead();
    // A body cut short: the client must see it cut, not an orderly end.
    if (stage_ == Stage::length || stage_ == Stage::chunked) {
        stage_ = Stage::broken;
        return Event::broken;
    }
    return Event::none;
}

}  // namespace vlx
