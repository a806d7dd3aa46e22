/*
 * Holds one forwarding state per process and orders changes with numbered tickets. takeTicket
 * hands out increasing numbers, waitForTurn blocks until serving_ reaches a number, and each
 * Ticket's destructor calls leave to move the line on.
 */
#include "implementations/SharedForwardingState.h"

#include "settings/VlxSettings.h"

namespace vlx {

namespace {
std::mutex processWideMutex;
std::shared_ptr<SharedForwardingState> processWideState;
}  // namespace

SharedForwardingState::Ticket::Ticket(std::shared_ptr<SharedForwardingState> state, std::uint64_t number)
    : state_(std::move(state)), number_(number) {}

SharedForwardingState::Ticket::Ticket(Ticket&& other) noexcept
    : state_(std::move(other.state_)), number_(other.number_) {}

SharedForwardingState::Ticket::~Ticket() {
    // A moved-from ticket has a null state_, so each number leaves the line exactly once.
    if (state_) state_->leave(number_);
}

SharedForwardingState::SharedForwardingState(SystemTrafficForwarding initial) : previous_(initial) {}

std::shared_ptr<SharedForwardingState> SharedForwardingState::processWide() {
    std::lock_guard lock(processWideMutex);
    if (!processWideState) {
        // Created lazily under processWideMutex, so concurrent first callers share one instance
        // that reads the settings once.
        processWideState = std::make_shared<SharedForwardingState>(VlxSettings::load()->systemTrafficForwarding());
    }
    return processWideState;
}

void SharedForwardingState::resetProcessWideForTesting() {
    std::lock_guard lock(processWideMutex);
    processWideState.reset();
}

SharedForwardingState::Ticket SharedForwardingState::takeTicket() {
    std::lock_guard lock(mutex_);
    // shared_from_this requires the state to be owned by a shared_ptr; the ticket then keeps it
    // alive.
    return Ticket(shared_from_this(), nextNumber_++);
}

void SharedForwardingState::waitForTurn(std::uint64_t number) {
    std::unique_lock lock(mutex_);
    // The predicate form also copes with spurious wakeups.
    turn_.wait(lock, [&] { return serving_ == number; });
}

void SharedForwardingState::leave(std::uint64_t number) {
    std::lock_guard lock(mutex_);
    if (number != serving_) {
        // Given up before its turn came: skipped when the line reaches it.
        givenUp_.insert(number);
        return;
    }
    ++serving_;
    while (givenUp_.erase(serving_) > 0) ++serving_;
    turn_.notify_all();
}

}  // namespace vlx
