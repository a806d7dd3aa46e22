#include "proxy/SpliceTunnel.h"

#include <cerrno>

#include "proxy/EventLoop.h"
#include "proxy/PipeRelay.h"
#include "proxy/ProxyHandler.h"
#include "proxy/SocketCalls.h"

namespace vlx {

SpliceTunnel::SpliceTunnel(ProxyHandler& handler) : handler_(handler) {}

SpliceTunnel::~SpliceTunnel() = default;

void SpliceTunnel::close() {
    for (Direction& d : directions_) d.pipe.reset();
}

bool SpliceTunnel::read(Side side) {
    Direction& from = direction(side);
    // Bytes still in the pipe go first; this side is read again once they are out.
    if (from.pipe && from.pipe->buffered() > 0) return true;
    const ProxySession& session = handler_.session_;
    if (from.noPipe || !session.relaysRaw() || session.pendingBytes(ProxyHandler::other(side)) != 0 ||
        session.inputEnded(side)) {
        return false;
    }
    const ConnectionSettings& settings = handler_.loop_.settings();
    const SpareDescriptor& spare = *settings.spare;
    if (!from.pipe && !spare.missing()) from.pipe = PipeRelay::open(settings.pipeDescriptorCeiling, spare);
    if (from.pipe) {
        relay(side);
        return true;
    }
    // Past the descriptor ceiling this direction keeps the buffered path for good; while
    // the spare is missing, only until it is back.
    if (!spare.missing()) from.noPipe = true;
    return false;
}

void SpliceTunnel::relay(Side side) {
    Direction& from = direction(side);
    PipeRelay& pipe = *from.pipe;
    const int fd = handler_.descriptor(side);
    for (int i = 0; i < ProxyHandler::maxReadsPerTurn && !handler_.closed_; ++i) {
        const ssize_t n = pipe.fill(fd);
        const int error = n < 0 ? errno : 0;
        if (n == 0) from.pipeEnded = true;
        if (error == EINTR) continue;
        if (error == EINVAL || error == ENOSYS || error == ENOMEM || error == EOPNOTSUPP) {
            // splice cannot serve here: the buffered path takes over.
            from.noPipe = true;
        } else if (n < 0 && error != EAGAIN && error != EWOULDBLOCK) {
            handler_.fail(side, {error, std::system_category()});
            return;
        }
        if (!drain(side)) return;
        if (n <= 0 || pipe.buffered() > 0) return;
    }
}

bool SpliceTunnel::drain(Side from) {
    Direction& source = direction(from);
    const Side to = ProxyHandler::other(from);
    PipeRelay& pipe = *source.pipe;
    while (pipe.buffered() > 0) {
        if (handler_.state(to).waiting[true]) return true;
        const ssize_t n = pipe.drain(handler_.descriptor(to));
        if (n > 0) {
            handler_.wrote(to, static_cast<size_t>(n));
            continue;
        }
        const std::error_code error = n == 0 ? std::make_error_code(std::errc::broken_pipe) : SocketCalls::lastError();
        if (error == std::errc::interrupted) continue;
        return handler_.waitOrFail(to, error);
    }
    if (source.pipeEnded) {
        // The end of input comes after the last byte, as on the buffered path.
        source.pipeEnded = false;
        source.noPipe = true;
        handler_.session_.endOfInput(from);
    }
    return true;
}

bool SpliceTunnel::empty(Side side) const {
    const auto& pipe = direction(side).pipe;
    return !pipe || pipe->buffered() == 0;
}

}  // namespace vlx
