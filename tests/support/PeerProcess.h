#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ReservedPort.h"

namespace vlx::test {

// A peer program (squid, tinyproxy, the benchmark's nginx and HAProxy, the local proxy's
// host) listening on 127.0.0.1 at a reserved port, with a temporary folder of its own for
// its config and logs. The child is killed, the port given back and the folder removed
// when the object goes, also when starting failed.
class PeerProcess {
public:
    struct Command {
        std::string program;
        std::vector<std::string> arguments;
    };

    // name: for failure messages; directory: the peer's folder, already made, now owned.
    PeerProcess(std::string name, std::string directory);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Starts the command that prepare(port) gives (having written its config for port),
    // its output going to directory()/stdout.log, until one accepts connections within
    // timeout. Another program may bind a reserved port first, so a few ports are tried.
    // Throws std::runtime_error with log() in its text when none started.
    void start(const std::function<Command(int port)>& prepare, std::chrono::seconds timeout,
               const std::function<std::string()>& log);

    const std::string& directory() const { return directory_; }
    int port() const { return port_ ? port_->port() : 0; }
    int pid() const { return process_->pid(); }
    // For peers that must be stopped gently before the SIGKILL of the destructor (nginx's
    // master takes its workers down on SIGTERM only).
    void signal(int sig) { process_->signal(sig); }
    bool running() { return process_->running(); }

private:
    std::string name_;
    std::string directory_;
    std::optional<ReservedPort> port_;
    std::unique_ptr<ChildProcess> process_;
};

}  // namespace vlx::test
