#include <gtest/gtest.h>

#include <functional>
#include <unordered_set>

#include "connection/VlxConnectionResult.h"

namespace vlx {
namespace {

TEST(VlxConnectionResult, CasesKeepTheirPositionsForEqualityAndHashing) {
    const VlxConnectionResult inOrder[] = {
        VlxConnectionResult::connected,
        VlxConnectionResult::timeout,
        VlxConnectionResult::noInternet,
        VlxConnectionResult::noVlxAccess,
        VlxConnectionResult::vlxError,
        VlxConnectionResult::vlxForbidden,
        VlxConnectionResult::noInternetViaVlx,
        VlxConnectionResult::localServerError,
        VlxConnectionResult::subscribtionExpired,
        VlxConnectionResult::localPortNotAllowed,
        VlxConnectionResult::localServerFailed,
        VlxConnectionResult::accountRefused,
    };
    std::unordered_set<VlxConnectionResult> distinct;
    for (int position = 0; position < 12; ++position) {
        const auto result = inOrder[position];
        EXPECT_EQ(std::hash<VlxConnectionResult>{}(result), std::hash<int>{}(position));
        EXPECT_EQ(result == VlxConnectionResult::subscribtionExpired, position == 8);
        distinct.insert(result);
    }
    EXPECT_EQ(distinct.size(), 12u);
}

}  // namespace
}  // namespace vlx
