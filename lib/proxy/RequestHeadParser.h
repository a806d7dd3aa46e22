#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "proxy/BodyFraming.h"
#include "proxy/FieldLineLexer.h"

namespace vlx {

// Reads the head of one request on a client connection, byte by byte, as far as the
// proxy needs it: the method and the start of the target, where the request line ends,
// whether a "Proxy-Authorization:" header line is present (exact letter case), whether
// the request asks to switch protocols, how its body is delimited, and where the head
// ends. Lines end with CR LF only (see FieldLineLexer). A head whose body could end in two places
// (see BodyFraming), whose last transfer coding is not chunked, or that brings
// Transfer-Encoding on an HTTP/1.0 request (whose framing a 1.0 recipient would read
// without it) is bad, and so is a request line without the version HTTP/1.0 or HTTP/1.1,
// or with a method holding a lower-case letter: every method is upper-case, and a remote
// that took "head" as HEAD or "connect" as CONNECT would frame its answer other than this
// proxy. A CONNECT target must be host:port and nothing else (a remote that read another
// form as a plain request would send the held bytes, with the credentials, to the
// target), and TRACE is not passed on at all (a remote reflecting it would show the
// credentials to the client). It never allocates; reset() makes it ready for the next
// request.
class RequestHeadParser {
public:
    enum class Result {
        indeterminate,  // more bytes are needed
        good,           // the whole head has been read
        bad,            // the bytes cannot be a request head this proxy may pass on
    };
    enum class PacPath { none, local, external, main };
    enum class Body { none, length, chunked };

    // Consumes bytes until the head is complete or found bad; bytes after that point are
    // not looked at.
    Result consume(std::span<const std::byte> bytes);
    void reset() { *this = RequestHeadParser(); }

    Result result() const;
    // Bytes looked at so far.
    size_t consumed() const { return consumed_; }
    bool requestLineComplete() const { return requestLineEnd_ != 0; }
    // Length from the start of the head to the end of the request line's line end
    // (0 while incomplete); empty lines before the request line count.
    size_t requestLineEnd() const { return requestLineEnd_; }
    // Length of the whole head with its empty line (0 while incomplete).
    size_t headEnd() const { return headEnd_; }
    // Once the request line is complete: the method is CONNECT.
    bool isConnect() const;
    // Once the request line is complete: the method is HEAD (its answer has no body).
    bool isHead() const;
    // Once bad: the request line names a well-formed HTTP version after 1.1.
    bool unsupportedVersion() const { return unsupportedVersion_; }
    // Once bad: the method is one this proxy answers itself (TRACE) and never passes on.
    bool methodNotAllowed() const { return methodNotAllowed_; }
    // Once the request line is complete: the PAC script a GET asks for, judged by the
    // start of its target ("/vlxLocal.pac", "/vlxExternal.pac", "/vlx.pac").
    PacPath pacPath() const;
    bool hasProxyAuthorization() const { return hasProxyAuthorization_; }
    // The head carries an Expect header: the client may wait for an interim answer
    // before it sends the body.
    bool hasExpectation() const { return hasExpectation_; }
    // The head carries an Upgrade header: the connection may switch protocols after it.
    bool hasUpgrade() const { return hasUpgrade_; }
    // Once good: how the body is delimited, and its length for Body::length.
    Body body() const;
    uint64_t contentLength() const { return framing_.contentLength(); }

private:
    enum class State {
        methodStart,
        leadingCr,
        method,
        spacesAfterMethod,
        target,
        version,
        requestLineCr,
        fieldStart,
        fieldName,
        fieldValue,
        fieldCr,
        finalCr,
        done,
        bad,
    };
    enum class Field { other, framing, upgrade, expect, proxyAuthorization };
    // Where a CONNECT target stands in host:port: a name (letters, digits, "-._~") or a
    // bracketed IPv6 address, then a colon and up to five digits.
    enum class Authority : uint8_t { hostStart, name, ipLiteral, ipLiteralEnd, port, bad };

    State step(State state, unsigned char c);
    State endOfRequestLine();
    State endOfMethod();
    void authorityByte(unsigned char c);
    bool authorityComplete() const;
    bool versionAcceptable();
    bool methodIs(const char* text) const;
    bool targetStartsWith(const char* text) const;

    static constexpr size_t keptMethod = 8;
    static constexpr size_t keptTarget = 16;
    static constexpr size_t keptVersion = 8;

    // Hooks called by the field line lexer.
    static constexpr size_t keptName = 20;
    friend class FieldLineLexer<keptName>;
    void startValue();
    bool valueByte(unsigned char c);
    bool endOfField();
    State endOfHead();

    State state_ = State::methodStart;
    size_t consumed_ = 0;
    size_t requestLineEnd_ = 0;
    size_t headEnd_ = 0;
    std::array<char, keptMethod> method_{};
    size_t methodLength_ = 0;
    std::array<char, keptTarget> target_{};
    size_t targetLength_ = 0;
    std::array<char, keptVersion> version_{};
    size_t versionLength_ = 0;
    bool unsupportedVersion_ = false;
    bool methodNotAllowed_ = false;
    bool connect_ = false;
    bool http10_ = false;
    Authority authority_ = Authority::hostStart;
    uint32_t port_ = 0;
    uint8_t portDigits_ = 0;

    // The field line being read.
    FieldLineLexer<keptName> fields_;
    Field field_ = Field::other;
    BodyFraming framing_;

    // What the head says so far.
    bool hasProxyAuthorization_ = false;
    bool hasUpgrade_ = false;
    bool hasExpectation_ = false;
};

}  // namespace vlx
