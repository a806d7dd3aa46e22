/*
 * Checks ShownLogLines::fromLog against a table of logs. Newlines at either end are dropped, blank
 * lines between lines stay, and an empty log stays empty. A line longer than maxLineCharacters is
 * cut to that many characters, and an ellipsis is added.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/model/ShownLogLines.h"

namespace vlx {
namespace {

TEST(ShownLogLines, CutsLinesTheBoxCannotShowAndTrimsTheEnds) {
    // A line of exactly maxLineCharacters is the longest shown whole; adding the one "b" gets it
    // cut.
    const std::string max(ShownLogLines::maxLineCharacters, 'a');
    // Two-byte characters count once each and are never split.
    std::string wide;
    for (size_t i = 0; i < ShownLogLines::maxLineCharacters + 5; ++i) wide += "\xC3\xA9";
    std::string wideCut;
    for (size_t i = 0; i < ShownLogLines::maxLineCharacters; ++i) wideCut += "\xC3\xA9";
    const struct {
        std::string log;
        std::string shown;
    } cases[] = {
        {"\nnewest\nolder\n", "newest\nolder"},
        {"\n" + max + "\nshort", max + "\nshort"},
        {"\n" + max + "b\nshort", max + "\u2026\nshort"},
        {"first\n" + wide, "first\n" + wideCut + "\u2026"},
        {"a\n\nb", "a\n\nb"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownLogLines::fromLog(c.log), c.shown) << c.log.substr(0, 40);
}

}  // namespace
}  // namespace vlx
