#include "proxy/RequestFraming.h"

#include <algorithm>
#include <utility>

namespace vlx {

RequestFraming::Step RequestFraming::advance(std::span<const std::byte> bytes, uint64_t at) {
    switch (stage_) {
    case Stage::head: return advanceHead(bytes, at);
    case Stage::lengthBody: {
        const size_t take = static_cast<size_t>(std::min<uint64_t>(bodyRemaining_, bytes.size()));
        bodyRemaining_ -= take;
        sendableEnd_ = at + take;
        if (bodyRemaining_ == 0) bodyComplete(sendableEnd_);
        return {take, Event::none};
    }
    case Stage::chunkedBody: return advanceChunked(bytes, at);
    case Stage::held: return {0, Event::none};
    case Stage::raw: sendableEnd_ = at + bytes.size(); return {bytes.size(), Event::none};
    }
    return {0, Event::none};
}

RequestFraming::Step RequestFraming::advanceHead(std::span<const std::byte> bytes, uint64_t at) {
    using Result = RequestHeadParser::Result;
    const size_t before = head_.consumed();
    const bool lineWasComplete = head_.requestLineComplete();
    if (firstRequest_ && !lineWasComplete) {
        // The first request line is read on its own: the PAC paths are decided on it
        // before anything after it is looked at.
        const auto lineEnd = std::find(bytes.begin(), bytes.end(), std::byte{'\n'});
        if (lineEnd != bytes.end()) bytes = bytes.first(static_cast<size_t>(lineEnd - bytes.begin()) + 1);
    }
    const Result result = head_.consume(bytes);
    const size_t n = head_.consumed() - before;
    if (result == Result::bad) {
        return {0, refuse(head_.unsupportedVersion() ? 505 : head_.methodNotAllowed() ? 405 : 400)};
    }
    if (result == Result::indeterminate && at + n - sendableEnd_ >= maxHeadBytes_) return {0, refuse(431)};
    if (firstRequest_ && !lineWasComplete && head_.requestLineComplete()) return {n, Event::requestLine};
    if (result == Result::good) {
        headComplete(elementStart_ + head_.headEnd());
        return {n, Event::head};
    }
    return {n, Event::none};
}

RequestFraming::Step RequestFraming::advanceChunked(std::span<const std::byte> bytes, uint64_t at) {
    using Result = ChunkedBodyParser::Result;
    const uint64_t before = chunks_.consumed();
    const Result result = chunks_.consume(bytes);
    const size_t n = static_cast<size_t>(chunks_.consumed() - before);
    if (chunks_.checked() > 0) sendableEnd_ = elementStart_ + chunks_.checked();
    if (result == Result::bad || (result == Result::indeterminate && at + n - sendableEnd_ >= maxHeadBytes_)) {
        return {0, refuse(400)};
    }
    if (result == Result::good) bodyComplete(sendableEnd_);
    return {n, Event::none};
}

RequestFraming::Event RequestFraming::refuse(int code) {
    refusal_ = code;
    return Event::refused;
}

RequestKind RequestFraming::kind() const {
    if (head_.isConnect()) return RequestKind::connect;
    if (head_.isHead()) return RequestKind::head;
    return head_.hasUpgrade() ? RequestKind::upgrade : RequestKind::ordinary;
}

void RequestFraming::headComplete(uint64_t end) {
    // A chunked request's head waits for its first chunk-size line to be checked, so that
    // a broken body is refused before the remote has seen any of the request; unless the
    // client waits for an interim answer before it sends the body.
    const bool holdHead =
        head_.body() == RequestHeadParser::Body::chunked && !head_.hasExpectation() && !head_.isConnect();
    if (!holdHead) sendableEnd_ = end;
    lastHead_ = {elementStart_, elementStart_ + head_.requestLineEnd(), kind(), head_.hasProxyAuthorization()};
    elementStart_ = end;
    firstRequest_ = false;
    if (head_.isConnect()) {
        // What follows waits for the answer: a tunnel's bytes, or the next request.
        stage_ = Stage::held;
        return;
    }
    afterBody_ = lastHead_.kind == RequestKind::upgrade ? AfterBody::held : AfterBody::nextHead;
    switch (head_.body()) {
    case RequestHeadParser::Body::none: bodyComplete(end); return;
    case RequestHeadParser::Body::length:
        stage_ = Stage::lengthBody;
        bodyRemaining_ = head_.contentLength();
        return;
    case RequestHeadParser::Body::chunked:
        stage_ = Stage::chunkedBody;
        chunks_.reset();
        return;
    }
}

void RequestFraming::bodyComplete(uint64_t end) {
    switch (std::exchange(afterBody_, AfterBody::nextHead)) {
    case AfterBody::nextHead: startHead(end); return;
    case AfterBody::held:
        // The remote may switch protocols: what follows waits for its answer.
        elementStart_ = end;
        stage_ = Stage::held;
        return;
    case AfterBody::raw:
        elementStart_ = end;
        stage_ = Stage::raw;
        return;
    }
}

void RequestFraming::release(bool raw) {
    if (inBody()) {
        afterBody_ = raw ? AfterBody::raw : AfterBody::nextHead;
        return;
    }
    if (stage_ != Stage::held) return;
    if (raw) {
        stage_ = Stage::raw;
        return;
    }
    startHead(elementStart_);
}

void RequestFraming::startHead(uint64_t at) {
    stage_ = Stage::head;
    elementStart_ = at;
    head_.reset();
}

}  // namespace vlx
