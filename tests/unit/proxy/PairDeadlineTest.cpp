#include "proxy/PairDeadline.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace vlx {
namespace {

using Kind = PairDeadline::Kind;
using Verdict = PairDeadline::Verdict;

ProxyTuning shortTuning() {
    ProxyTuning tuning;
    tuning.headTimeout = std::chrono::milliseconds(1);
    tuning.answerTimeout = std::chrono::milliseconds(1);
    tuning.drainTimeout = std::chrono::milliseconds(1);
    return tuning;
}

TEST(PairDeadline, AFiredTimeOutIsJudgedByWhatTheRemoteTookSinceItWasArmed) {
    struct Case {
        const char* name;
        Kind armed;
        Kind fired;
        uint64_t takenAtArm;
        uint64_t takenAtFire;
        Verdict verdict;
    } cases[] = {
        {"answer with nothing taken", Kind::answer, Kind::answer, 10, 10, Verdict::expired},
        {"answer while an upload is still taken", Kind::answer, Kind::answer, 10, 11, Verdict::progressed},
        {"drain with nothing taken", Kind::drain, Kind::drain, 5, 5, Verdict::expired},
        {"drain while the remote still takes", Kind::drain, Kind::drain, 5, 9, Verdict::progressed},
        {"head counts from its start only", Kind::head, Kind::head, 0, 100, Verdict::expired},
        {"a replaced time-out", Kind::answer, Kind::head, 0, 0, Verdict::stale},
        {"a cancelled time-out", Kind::none, Kind::answer, 0, 0, Verdict::stale},
    };
    asio::io_context context;
    const ProxyTuning tuning = shortTuning();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairDeadline deadline(context, tuning);
        deadline.arm(c.armed, c.takenAtArm, [](Kind) {});
        EXPECT_EQ(deadline.armed(), c.armed);
        EXPECT_EQ(deadline.fired(c.fired, c.takenAtFire), c.verdict);
        if (c.verdict != Verdict::stale) {
            EXPECT_EQ(deadline.armed(), Kind::none);
        }
    }
}

TEST(PairDeadline, ARunningTimerIsKeptForTheSameKindButNeverForAHead) {
    asio::io_context context;
    const ProxyTuning tuning = shortTuning();
    PairDeadline deadline(context, tuning);
    deadline.arm(Kind::answer, 10, [](Kind) {});
    EXPECT_TRUE(deadline.resume(Kind::none)) << "an answer came: the timer may run on";
    EXPECT_EQ(deadline.armed(), Kind::none);
    EXPECT_FALSE(deadline.resume(Kind::body)) << "another kind needs its own period";
    EXPECT_FALSE(deadline.resume(Kind::head));
    EXPECT_TRUE(deadline.resume(Kind::answer)) << "the next request's answer";
    EXPECT_EQ(deadline.armed(), Kind::answer);
    // Judged by progress since the timer was set: an answer ended since, so the next one
    // gets a whole period of its own.
    EXPECT_EQ(deadline.fired(Kind::answer, 11), Verdict::progressed);
    EXPECT_FALSE(deadline.resume(Kind::answer)) << "the timer has fired: it must be set again";

    deadline.arm(Kind::head, 0, [](Kind) {});
    EXPECT_TRUE(deadline.resume(Kind::none));
    EXPECT_FALSE(deadline.resume(Kind::head)) << "a new head counts from its own start";
}

TEST(PairDeadline, OnlyTheArmedTimeOutReachesItsCallback) {
    asio::io_context context;
    const ProxyTuning tuning = shortTuning();
    PairDeadline deadline(context, tuning);
    std::vector<Kind> seen;
    deadline.arm(Kind::head, 0, [&](Kind kind) { seen.push_back(kind); });
    deadline.arm(Kind::answer, 0, [&](Kind kind) { seen.push_back(kind); });
    context.run();
    EXPECT_EQ(seen, std::vector<Kind>{Kind::answer});

    seen.clear();
    context.restart();
    deadline.arm(Kind::drain, 0, [&](Kind kind) { seen.push_back(kind); });
    deadline.cancel();
    context.run();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(deadline.armed(), Kind::none);
}

}  // namespace
}  // namespace vlx
