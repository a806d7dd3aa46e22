/*
 * Starts a peer program at a freshly reserved port and waits for it to accept connections. When it
 * does not, a new port is reserved and it is tried again. Teardown goes in the order child, port,
 * folder.
 */
#include "support/PeerProcess.h"

#include <filesystem>
#include <stdexcept>
#include <utility>

#include "support/TcpPorts.h"

namespace vlx::test {

PeerProcess::PeerProcess(std::string name, std::string directory)
    : name_(std::move(name)), directory_(std::move(directory)) {}

PeerProcess::~PeerProcess() {
    process_.reset();  // killed before its port and folder go
    port_.reset();
    std::error_code ec;
    std::filesystem::remove_all(directory_, ec);
}

void PeerProcess::start(const std::function<Command(int port)>& prepare, std::chrono::seconds timeout,
                        const std::function<std::string()>& log) {
    std::string tried;
    // At most three attempts, ending early once a child accepts.
    for (int attempt = 0; attempt < 3 && !process_; ++attempt) {
        // The previous reservation is given back before a new one is taken.
        port_.reset();
        port_.emplace();
        // Collects every port tried for the error text, such as "21034, 25511".
        tried += (tried.empty() ? "" : ", ") + std::to_string(port_->port());
        Command command = prepare(port_->port());
        auto child = std::make_unique<ChildProcess>(
            command.program, command.arguments,
            ChildProcess::Options{directory_ + "/stdout.log", directory_ + "/stdout.log", false});
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // Polls in 50 ms steps until the deadline passes or the child exits. A failed child is
        // dropped with its unique_ptr at the end of the attempt.
        while (std::chrono::steady_clock::now() < deadline && child->running()) {
            if (waitUntilAccepting(port_->port(), std::chrono::milliseconds(50))) {
                process_ = std::move(child);
                break;
            }
        }
    }
    if (!process_) {
        port_.reset();  // given back at once: the caller may well try again
        throw std::runtime_error(name_ + " did not start on 127.0.0.1 at reserved port(s) " + tried + ": " + log());
    }
}

}  // namespace vlx::test
