#include <gtest/gtest.h>

#include <memory>

#include "core/GlobalSlot.h"

namespace vlx {
namespace {

struct Held {
    explicit Held(int value, GlobalSlot<Held>* readOnRelease = nullptr) : value(value), slot(readOnRelease) {}
    // A held object whose destructor reaches the slot, as a service that logs as it goes.
    ~Held() {
        if (slot) seenOnRelease = slot->get() ? slot->get()->value : -1;
    }
    int value;
    GlobalSlot<Held>* slot;
    static inline int seenOnRelease = 0;
};

TEST(GlobalSlot, AnEmptySlotIsFilledOnceAndKept) {
    GlobalSlot<Held> slot;
    EXPECT_EQ(slot.get(), nullptr);
    int made = 0;
    auto first = slot.getOrMake([&] { return std::make_shared<Held>(++made); });
    auto second = slot.getOrMake([&] { return std::make_shared<Held>(++made); });
    EXPECT_EQ(made, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(slot.get(), first);
}

TEST(GlobalSlot, TheReplacedObjectMayReadTheSlotAsItIsReleased) {
    GlobalSlot<Held> slot;
    slot.set(std::make_shared<Held>(1, &slot));
    // Released under the lock, the destructor's read would deadlock here.
    slot.set(std::make_shared<Held>(2));
    EXPECT_EQ(Held::seenOnRelease, 2);
    EXPECT_EQ(slot.get()->value, 2);
}

}  // namespace
}  // namespace vlx
