#pragma once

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

    ConnectionRegistry() = default;
    ConnectionRegistry(const ConnectionRegistry&) = delete;
    ConnectionRegistry& operator=(const ConnectionRegistry&) = delete;

    void add(Member& member);
    void remove(Member& member);
    // Closes every member; each removes itself as it closes.
    void closeAll();
    bool empty() const { return first_ == nullptr; }

private:
    Member* first_ = nullptr;
};

}  // namespace vlx
