#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>

#include "settings/SystemTrafficForwarding.h"

namespace vlx {

// The forwarding mode last applied to the system, shared by every system-settings
// manager of the process, and the line in which changes to it wait: one at a time, in
// the order their places were taken. Were each manager to keep its own, a disconnect
// through one manager could skip DISABLED after another manager applied GLOBAL.
class SharedForwardingState : public std::enable_shared_from_this<SharedForwardingState> {
public:
    // A place in line; a place given up without its turn lets the next one through.
    class Ticket {
    public:
        Ticket(Ticket&& other) noexcept;
        Ticket& operator=(Ticket&&) = delete;
        Ticket(const Ticket&) = delete;
        ~Ticket();

    private:
        friend class SharedForwardingState;
        Ticket(std::shared_ptr<SharedForwardingState> state, std::uint64_t number);
        std::shared_ptr<SharedForwardingState> state_;
        std::uint64_t number_ = 0;
    };

    explicit SharedForwardingState(SystemTrafficForwarding initial);

    // The process's state; made on first use from the stored setting, since a new
    // process assumes the system still carries the stored mode.
    static std::shared_ptr<SharedForwardingState> processWide();
    // Forgets the process's state so the next use reads the stored setting again (tests).
    static void resetProcessWideForTesting();

    // Takes the next place in line.
    Ticket takeTicket();
    // Waits for ticket's turn, runs change with the last applied mode (which change may
    // replace), then lets the next place through; returns what change returns.
    template <typename F>
    auto inTurn(Ticket ticket, F&& change) {
        waitForTurn(ticket.number_);
        SystemTrafficForwarding previous = previous_.load();
        auto result = std::forward<F>(change)(previous);
        previous_.store(previous);
        return result;  // ticket leaves the line here
    }
    // The last applied mode, as seen now.
    SystemTrafficForwarding current() const { return previous_.load(); }

private:
    void waitForTurn(std::uint64_t number);
    void leave(std::uint64_t number);

    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextNumber_ = 0;
    std::uint64_t serving_ = 0;
    std::set<std::uint64_t> givenUp_;
    std::atomic<SystemTrafficForwarding> previous_;
};

}  // namespace vlx
