#pragma once

#include <string>

#include "support/PeerProcess.h"

namespace vlx::bench {

// A real nginx on 127.0.0.1 acting as a fast remote proxy for plain HTTP: every request
// must carry the expected Proxy-Authorization value (407 otherwise, on kept-alive
// connections too); an absolute-URI GET of smallPath is answered with a two-byte body,
// one of largePath with a large file. Connections stay alive. Runs in the foreground with
// a config of its own in a temporary folder, at a reserved port; stopped when the object
// goes.
class NginxUpstream {
public:
    static constexpr const char* smallPath = "/small";
    static constexpr const char* largePath = "/large";
    static constexpr const char* smallBody = "ok";

    // authorization: the whole expected Proxy-Authorization value ("Basic ...").
    NginxUpstream(const std::string& authorization, int workers, unsigned long long largeBytes);
    ~NginxUpstream();
    NginxUpstream(const NginxUpstream&) = delete;
    NginxUpstream& operator=(const NginxUpstream&) = delete;

    int port() const { return peer_.port(); }
    // The absolute URI of path on this server, as a proxy client writes it.
    std::string url(const std::string& path) const;

private:
    test::PeerProcess peer_;
};

}  // namespace vlx::bench
