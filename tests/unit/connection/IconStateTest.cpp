#include <gtest/gtest.h>

#include "connection/IconState.h"

namespace vlx {
namespace {

TEST(IconState, NamesAreTheStatusIconsAndReadBack) {
    struct Case {
        IconState state;
        const char* name;
    } cases[] = {{IconState::idle, "icon"},
                 {IconState::ok, "ok"},
                 {IconState::warn, "warn"},
                 {IconState::exp, "exp"},
                 {IconState::load, "load"}};
    for (const auto& c : cases) {
        EXPECT_EQ(iconStateName(c.state), c.name);
        EXPECT_EQ(iconStateNamed(c.name), c.state) << c.name;
    }
}

TEST(IconState, EveryNameBeginningWithLoadIsTheAnimationAndOtherNamesAreIdle) {
    struct Case {
        const char* name;
        IconState state;
    } cases[] = {{"load1", IconState::load}, {"load3", IconState::load},  {"loading", IconState::load},
                 {"Load", IconState::idle},  {"", IconState::idle},       {"vlx.icon", IconState::idle},
                 {"OK", IconState::idle},    {"expired", IconState::idle}};
    for (const auto& c : cases) EXPECT_EQ(iconStateNamed(c.name), c.state) << c.name;
}

}  // namespace
}  // namespace vlx
