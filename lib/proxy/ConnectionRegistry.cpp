#include "proxy/ConnectionRegistry.h"

namespace vlx {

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
