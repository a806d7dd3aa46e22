#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "proxy/ConnectionRegistry.h"

namespace vlx {
namespace {

class Connection : public ConnectionRegistry::Member {
public:
    explicit Connection(ConnectionRegistry& registry) : registry_(registry) { registry_.add(*this); }
    ~Connection() { close(); }
    void close() override {
        if (closed_) return;
        closed_ = true;
        registry_.remove(*this);
    }
    bool closed() const { return closed_; }

    // Runs what in a turn of this connection, as its event handlers do.
    template <typename F>
    void turn(F&& what) {
        const ConnectionRegistry::Turn turn(registry_, *this);
        what();
    }

private:
    ConnectionRegistry& registry_;
    bool closed_ = false;
};

// Throws out of a's turn, with b's turn nested inside it when nested.
void throwDuring(Connection& a, Connection* nested) {
    try {
        a.turn([&] {
            if (nested) nested->turn([] { throw std::runtime_error("fault"); });
            throw std::runtime_error("fault");
        });
    } catch (const std::runtime_error&) {
    }
}

TEST(ConnectionRegistry, AnExceptionLeavingATurnChargesThatConnectionOnly) {
    ConnectionRegistry registry;
    Connection a(registry), b(registry);

    a.turn([] {});
    EXPECT_EQ(registry.takeFaulted(), nullptr) << "a turn that ended normally";

    throwDuring(a, nullptr);
    EXPECT_EQ(registry.takeFaulted(), &a);
    EXPECT_EQ(registry.takeFaulted(), nullptr) << "taken once";

    throwDuring(a, &b);
    EXPECT_EQ(registry.takeFaulted(), &b) << "the innermost turn is at fault";

    // A fault caught inside the connection's own code never reaches the loop: the next
    // turn forgets it, so that no other exception is charged to it later.
    b.turn([&] {
        try {
            a.turn([] { throw std::runtime_error("handled later"); });
        } catch (const std::runtime_error&) {
        }
    });
    b.turn([] {});
    EXPECT_EQ(registry.takeFaulted(), nullptr);
}

// A connection that closed (and may be gone) before the exception left its turn is
// nothing for the loop to close.
TEST(ConnectionRegistry, AConnectionClosedOrGoneDuringItsTurnIsNeverCharged) {
    ConnectionRegistry registry;
    Connection closing(registry);
    try {
        closing.turn([&] {
            closing.close();
            throw std::runtime_error("fault");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(registry.takeFaulted(), nullptr);

    auto gone = std::make_unique<Connection>(registry);
    Connection outer(registry);
    try {
        outer.turn([&] {
            gone->turn([&] { gone.reset(); });
            throw std::runtime_error("fault");
        });
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(registry.takeFaulted(), &outer);

    Connection removed(registry);
    try {
        removed.turn([] { throw std::runtime_error("fault"); });
    } catch (const std::runtime_error&) {
    }
    removed.close();
    EXPECT_EQ(registry.takeFaulted(), nullptr) << "removed before the loop took it";
}

}  // namespace
}  // namespace vlx
