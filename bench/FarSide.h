#pragma once

#include <memory>
#include <string>

#include "support/ChildProcess.h"

namespace vlx::bench {

// The far side of the tunnels and of the real remote: the tunnel stub, the bulk source and
// an origin, in a process of their own (this program again, with --upstreams) so that
// their descriptors and threads do not mix with the client's. Killed when the object goes.
class FarSide {
public:
    // Starts the process and waits for its ports; throws when it gives none.
    explicit FarSide(const std::string& workFolder);
    FarSide(const FarSide&) = delete;
    FarSide& operator=(const FarSide&) = delete;

    int stubPort() const { return stubPort_; }
    int bulkPort() const { return bulkPort_; }
    int originPort() const { return originPort_; }

    // The child's side: serves until killed, after writing the ports to portsFile.
    static int serve(const std::string& portsFile);

private:
    std::unique_ptr<test::ChildProcess> process_;
    int stubPort_ = 0, bulkPort_ = 0, originPort_ = 0;
};

}  // namespace vlx::bench
