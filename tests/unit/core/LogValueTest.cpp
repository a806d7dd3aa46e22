#include <gtest/gtest.h>

#include <string>

#include "core/LogValue.h"

namespace vlx {
namespace {

TEST(LogValue, EveryLineBreakTheReaderSplitsAtIsEscaped) {
    const struct {
        std::string value;
        std::string logged;
    } cases[] = {
        {"bob\r\n2026-01-01 00:00:00 GMT+0: status: ok (1)", "bob\\r\\n2026-01-01 00:00:00 GMT+0: status: ok (1)"},
        {"a\vb\fc", "a\\vb\\fc"},
        {"next\xC2\x85line", "next\\u0085line"},
        {"line\xE2\x80\xA8sep\xE2\x80\xA9para", "line\\u2028sep\\u2029para"},
        // Other characters of the same lead bytes stay as they are.
        {"caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0", "caf\xC3\xA9 \xE2\x80\x94 \xC2\xA0"},
        {"tail\xC2", "tail\xC2"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(logValue::oneLine(c.value), c.logged) << c.value;
}

}  // namespace
}  // namespace vlx
