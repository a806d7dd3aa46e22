/*
 * Checks when Published<T> notifies its parties. A subscriber gets the current value at once and
 * each new value before it is stored. The shared ObjectWillChange callbacks run before the store,
 * and observers run after it. The tests also check that setting an equal value still notifies.
 * They check that a Cancellable stops delivery when it is destroyed, when it is cancelled, or when
 * it is cancelled from inside its own callback.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/state/Published.h"

namespace vlx {
namespace {

// Expected sequence: subscribing delivers 1 at once. Then set(2) runs the will-change callback,
// then the sink with 2 while get() still returns 1, and only then the observer, by which time
// get() returns 2.
TEST(Published, SubscribersSeeTheNewValueBeforeTheStoreAndObserversAfter) {
    ObjectWillChange willChange;
    Published<int> value(1, &willChange);
    std::vector<std::string> events;
    auto a = willChange.add([&] { events.push_back("willChange stored=" + std::to_string(value.get())); });
    auto b = value.subscribe([&](const int& v) {
        events.push_back("sink " + std::to_string(v) + " stored=" + std::to_string(value.get()));
    });
    auto c = value.observe([&](const int& v) {
        events.push_back("observe " + std::to_string(v) + " stored=" + std::to_string(value.get()));
    });

    value.set(2);

    EXPECT_EQ(events, (std::vector<std::string>{"sink 1 stored=1", "willChange stored=1", "sink 2 stored=1",
                                                "observe 2 stored=2"}));
}

TEST(Published, AssigningTheCurrentValueStillNotifies) {
    ObjectWillChange willChange;
    Published<bool> flag(false, &willChange);
    int willChangeCount = 0;
    std::vector<bool> received;
    auto a = willChange.add([&] { ++willChangeCount; });
    auto b = flag.subscribe([&](const bool& v) { received.push_back(v); });

    // Each of the two equal assignments fires the will-change callback and reaches the subscriber,
    // on top of the false the subscriber got when it subscribed.
    flag.set(false);
    flag.set(false);

    EXPECT_EQ(willChangeCount, 2);
    EXPECT_EQ(received, (std::vector<bool>{false, false, false}));  // current value, then both assignments
}

TEST(Published, CancelledSubscriptionReceivesNothingMore) {
    Published<std::string> text("a");
    std::vector<std::string> received;
    {
        // Leaving this block destroys the subscription, so it never sees "c". The later
        // subscription is still handed the current "c" at once, and its cancel() keeps "d" from
        // it.
        auto subscription = text.subscribe([&](const std::string& v) { received.push_back(v); });
        text.set("b");
    }
    text.set("c");
    auto other = text.subscribe([&](const std::string& v) { received.push_back("late " + v); });
    other.cancel();
    text.set("d");
    EXPECT_EQ(received, (std::vector<std::string>{"a", "b", "late c"}));
    EXPECT_EQ(text.get(), "d");
}

TEST(Published, SubscriberMayCancelItselfWhileBeingCalled) {
    Published<int> value(0);
    Cancellable subscription;
    int calls = 0;
    // The first call comes from subscribing (value 0) and the second from set(1). On that second
    // call the callback cancels its own subscription, so set(2) reaches nobody and calls stays at
    // 2.
    subscription = value.subscribe([&](const int&) {
        ++calls;
        if (calls == 2) subscription.cancel();
    });
    value.set(1);
    value.set(2);
    EXPECT_EQ(calls, 2);
}

}  // namespace
}  // namespace vlx
