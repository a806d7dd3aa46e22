#pragma once

#include <vector>

namespace vlx {

// The live connections of one event loop, so that the loop can close every one when it
// stops, without knowing what they are. Loop thread only; it owns none of them.
class ConnectionRegistry {
public:
    // A connection that can be listed: it adds itself when it starts and removes itself
    // when it closes.
    class Member {
    public:
        virtual void close() = 0;

    protected:
        Member() = default;
        ~Member() = default;
        Member(const Member&) = delete;
        Member& operator=(const Member&) = delete;

    private:
        friend class ConnectionRegistry;
        Member* previous_ = nullptr;
        Member* next_ = nullptr;
    };

    // Marks a member's code as running, for as long as the object lives: when an
    // exception leaves that code while the member is still listed, the member is kept as
    // the one at fault (the innermost one, when turns nest), for the loop to close. The
    // member may be gone when the turn ends, so the turn never touches it then.
    class Turn {
    public:
        Turn(ConnectionRegistry& registry, Member& member);
        ~Turn();
        Turn(const Turn&) = delete;
        Turn& operator=(const Turn&) = delete;

    private:
        ConnectionRegistry& registry_;
        const int exceptions_;
    };

    ConnectionRegistry();
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    void add(Member& member);
    void remove(Member& member);
    // Closes every member; each removes itself as it closes.
    void closeAll();
    bool empty() const { return first_ == nullptr; }
    // The member an exception left during its turn, still listed; null when none. Taking
    // it forgets it.
    Member* takeFaulted();

private:
    bool listed(const Member& member) const { return first_ == &member || member.previous_ != nullptr; }

    Member* first_ = nullptr;
    // Cleared when that member is removed, so that it never outlives the member.
    Member* faulted_ = nullptr;
    // The members whose turns run now, innermost last; null for one removed meanwhile.
    std::vector<Member*> running_;
};

}  // namespace vlx
