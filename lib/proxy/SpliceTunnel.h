#pragma once

#include <memory>

#include "proxy/ProxySession.h"

namespace vlx {

class PipeRelay;
class ProxyHandler;

// The splice path of an open tunnel: once bytes pass raw both ways, each direction moves
// from socket to socket through a pipe of its own (made when its bytes first flow) and
// never enters the session. A direction stays on the buffered path for good once splice
// cannot serve it, or its pipe would take a descriptor kept for accepting. Loop thread
// only; the handler's I/O turns call it.
class SpliceTunnel {
public:
    using Side = ProxySession::Side;

    explicit SpliceTunnel(ProxyHandler& handler);
    ~SpliceTunnel();
    SpliceTunnel(const SpliceTunnel&) = delete;
    SpliceTunnel& operator=(const SpliceTunnel&) = delete;

    // Takes this turn's read of side when it belongs to the pipe: true when the pipe read
    // it (or still holds bytes, which go first), false when the buffered path reads it.
    bool read(Side side);
    // Writes what the pipe from side holds to the other side; false when the pair failed.
    bool drain(Side from);
    bool empty(Side side) const;
    // Gives the pipes back.
    void close();

private:
    struct Direction {
        std::unique_ptr<PipeRelay> pipe;  // made once bytes flow
        bool noPipe = false;              // this direction stays on the buffered path
        bool pipeEnded = false;           // the end of input came through the pipe; passed on once it is empty
    };

    Direction& direction(Side side) { return directions_[side == Side::upstream]; }
    const Direction& direction(Side side) const { return directions_[side == Side::upstream]; }
    // Moves side's bytes through its pipe, untouched.
    void relay(Side side);

    ProxyHandler& handler_;
    Direction directions_[2];
};

}  // namespace vlx
