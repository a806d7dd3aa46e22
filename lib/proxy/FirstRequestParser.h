#pragma once

#include <array>
#include <cstddef>
#include <span>

namespace vlx {

// Reads the head of the first request on a client connection, byte by byte, only as far
// as the proxy needs it: the method and the start of the target, where the request line
// ends (its CR LF), whether a "Proxy-Authorization:" header line is present (exact
// letter case) and where the head ends (the empty line). It never allocates.
class FirstRequestParser {
public:
    enum class Result {
        indeterminate,  // more bytes are needed
        good,           // the whole head has been read
        bad,            // a byte that cannot belong to an HTTP request head
    };
    enum class PacPath { none, local, external, main };

    // Consumes bytes until the head is complete or a bad byte is met; bytes after that
    // point are not looked at.
    Result consume(std::span<const std::byte> bytes);

    Result result() const;
    // Bytes looked at so far.
    size_t consumed() const { return consumed_; }
    bool requestLineComplete() const { return requestLineEnd_ != 0; }
    // Length of the request line with its CR LF (0 while incomplete).
    size_t requestLineEnd() const { return requestLineEnd_; }
    // Length of the whole head with its empty line (0 while incomplete).
    size_t headEnd() const { return headEnd_; }
    // Once the request line is complete: the method is CONNECT.
    bool isConnect() const;
    // Once the request line is complete: the PAC script a GET asks for, judged by the
    // start of its target ("/vlxLocal.pac", "/vlxExternal.pac", "/vlx.pac").
    PacPath pacPath() const;
    bool hasProxyAuthorization() const { return hasProxyAuthorization_; }

private:
    enum class State {
        methodStart,
        method,
        spacesAfterMethod,
        target,
        spacesAfterTarget,
        version,
        requestLineCr,
        headerLineStart,
        headerLine,
        headerLineCr,
        finalCr,
        done,
        bad,
    };
    static constexpr size_t keptMethod = 8;
    static constexpr size_t keptTarget = 16;

    State step(State state, unsigned char c);
    bool methodIs(const char* text) const;
    bool targetStartsWith(const char* text) const;

    State state_ = State::methodStart;
    size_t consumed_ = 0;
    size_t requestLineEnd_ = 0;
    size_t headEnd_ = 0;
    std::array<char, keptMethod> method_{};
    size_t methodLength_ = 0;
    std::array<char, keptTarget> target_{};
    size_t targetLength_ = 0;
    size_t headerMatch_ = 0;  // letters of "Proxy-Authorization:" matched on this line
    bool headerMismatch_ = false;
    bool hasProxyAuthorization_ = false;
};

} // namespace vlx
