#include "proxy/ConnectionRegistry.h"

#include <exception>

namespace vlx {

ConnectionRegistry::Turn::Turn(ConnectionRegistry& registry, Member& member)
    : registry_(registry), exceptions_(std::uncaught_exceptions()) {
    // A fault kept from an exception that was caught before it reached the loop is old news.
    if (registry_.running_.empty()) registry_.faulted_ = nullptr;
    registry_.running_.push_back(registry_.listed(member) ? &member : nullptr);
}

ConnectionRegistry::Turn::~Turn() {
    Member* member = registry_.running_.back();
    registry_.running_.pop_back();
    // Only an exception thrown during this turn counts, not one already in flight.
    if (member && !registry_.faulted_ && std::uncaught_exceptions() > exceptions_) registry_.faulted_ = member;
}

// Room for a few nested turns, so that a turn never allocates.
ConnectionRegistry::ConnectionRegistry() { running_.reserve(8); }

void ConnectionRegistry::add(Member& member) {
    member.next_ = first_;
    member.previous_ = nullptr;
    if (first_) first_->previous_ = &member;
    first_ = &member;
}

void ConnectionRegistry::remove(Member& member) {
    if (member.previous_) {
        member.previous_->next_ = member.next_;
    } else if (first_ == &member) {
        first_ = member.next_;
    }
    if (member.next_) member.next_->previous_ = member.previous_;
    member.next_ = member.previous_ = nullptr;
    if (faulted_ == &member) faulted_ = nullptr;
    for (Member*& running : running_) {
        if (running == &member) running = nullptr;
    }
}

ConnectionRegistry::Member* ConnectionRegistry::takeFaulted() {
    Member* member = faulted_;
    faulted_ = nullptr;
    return member;
}

void ConnectionRegistry::closeAll() {
    while (first_) {
        Member* member = first_;
        member->close();
        // A member that failed to remove itself must not stop the loop from ending.
        if (first_ == member) remove(*member);
    }
}

}  // namespace vlx
