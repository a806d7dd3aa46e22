/*
 * Checks PairDeadline, a per-pair timer armed for a head, body, answer or drain wait, whose limits
 * come from ProxyTuning. After arm, each look hands fired the current alarm from nextAlarm, the
 * progress count and the time. fired then returns waiting and sets the next look, expired and
 * disarms, or stale for an alarm that is no longer current. resume decides whether a timer that is
 * still running may carry on for a wait of a given kind, and cancel stops it. Most tests pass
 * explicit time points instead of running the timer; the last runs the io_context with real 1 ms
 * limits.
 */
#include "proxy/PairDeadline.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

namespace vlx {
namespace {

using namespace std::chrono_literals;
using Kind = PairDeadline::Kind;
using Verdict = PairDeadline::Verdict;
using Clock = PairDeadline::Clock;

// Every limit is 16 s, so that a look (a sixteenth) is one second.
constexpr auto limit = 16s;

// All four limits are equal, so the same per-second looks apply whatever kind a case arms.
ProxyTuning evenTuning() {
    ProxyTuning tuning;
    tuning.headTimeout = tuning.bodyTimeout = tuning.answerTimeout = tuning.drainTimeout = limit;
    return tuning;
}

// In "an upload still taken" the count goes from 10 to 20 at 1 s and to 30 at 9 s. The quiet time
// then starts at 9 s, so 24 s is still waiting and 9 + 16 = 25 s expires. Likewise "an immediate
// interim answer" sees progress only at 1 s and expires at 17 s.
TEST(PairDeadline, AWaitEndsALimitAfterTheLookThatLastSawProgress) {
    // One look at the progress count: the second it happens (counted from the arming), the
    // count then, the verdict, and for waiting, the second the timer is due next.
    struct Look {
        int second;
        uint64_t taken;
        Verdict verdict;
        int due;
    };
    struct Case {
        const char* name;
        Kind kind;
        uint64_t takenAtArm;
        std::vector<Look> looks;
    };
    const Case cases[] = {
        {"silence from the arming",
         Kind::answer,
         10,
         {{1, 10, Verdict::waiting, 2}, {15, 10, Verdict::waiting, 16}, {16, 10, Verdict::expired, 0}}},
        {"an immediate interim answer",
         Kind::answer,
         10,
         {{1, 11, Verdict::waiting, 2},
          {2, 11, Verdict::waiting, 3},
          {16, 11, Verdict::waiting, 17},
          {17, 11, Verdict::expired, 0}}},
        {"an upload still taken",
         Kind::answer,
         10,
         {{1, 20, Verdict::waiting, 2},
          {9, 30, Verdict::waiting, 10},
          {24, 30, Verdict::waiting, 25},
          {25, 30, Verdict::expired, 0}}},
        {"a look that comes late", Kind::body, 0, {{40, 0, Verdict::expired, 0}}},
        {"an answer that brings bytes", Kind::answer, 100, {{3, 110, Verdict::waiting, 4}, {19, 110, Verdict::expired, 0}}},
        {"a drain the remote still takes", Kind::drain, 5, {{1, 9, Verdict::waiting, 2}, {17, 9, Verdict::expired, 0}}},
        {"a head counts from its start only", Kind::head, 0, {{16, 100, Verdict::expired, 0}}},
    };
    asio::io_context context;
    const ProxyTuning tuning = evenTuning();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PairDeadline deadline(context, tuning);
        const Clock::time_point armedAt = Clock::now();
        deadline.arm(
            c.kind, c.takenAtArm, [](PairDeadline::Alarm) {}, armedAt);
        // A head wait has no per-second looks; it is due a whole limit after arming. That is why
        // in the head case a count of 100 at 16 s is still expired.
        EXPECT_EQ(deadline.due(), armedAt + (c.kind == Kind::head ? limit : 1s)) << "the first look";
        for (const Look& look : c.looks) {
            SCOPED_TRACE(look.second);
            EXPECT_EQ(deadline.fired(deadline.nextAlarm(), look.taken, armedAt + std::chrono::seconds(look.second)),
                      look.verdict);
            // While waiting, the armed kind stays and the next look is due one second after this
            // one; once expired, nothing is armed.
            if (look.verdict == Verdict::waiting) {
                EXPECT_EQ(deadline.due(), armedAt + std::chrono::seconds(look.due));
                EXPECT_EQ(deadline.armed(), c.kind);
            } else {
                EXPECT_EQ(deadline.armed(), Kind::none);
            }
        }
    }
}

// Arming again replaces the current alarm, so judging the earlier one gives stale and leaves the
// new arming as it was.
TEST(PairDeadline, OnlyTheCurrentSettingsAlarmIsJudged) {
    asio::io_context context;
    const ProxyTuning tuning = evenTuning();
    PairDeadline deadline(context, tuning);
    const Clock::time_point start = Clock::now();
    deadline.arm(
        Kind::answer, 0, [](PairDeadline::Alarm) {}, start);
    const PairDeadline::Alarm first = deadline.nextAlarm();
    // Fired and queued just before the timer was set again: it cannot be cancelled.
    deadline.arm(
        Kind::answer, 0, [](PairDeadline::Alarm) {}, start);
    EXPECT_EQ(deadline.fired(first, 0, start + limit), Verdict::stale);
    EXPECT_EQ(deadline.armed(), Kind::answer);

    // A look that waits sets the timer again: the alarm before it is no longer current.
    const PairDeadline::Alarm second = deadline.nextAlarm();
    // A waiting verdict sets a new alarm, so judging the same alarm again a second later is stale.
    EXPECT_EQ(deadline.fired(second, 1, start + 1s), Verdict::waiting);
    EXPECT_EQ(deadline.fired(second, 1, start + 2s), Verdict::stale);
    EXPECT_EQ(deadline.armed(), Kind::answer);
}

// resume(none) lets the timer keep running with nothing armed. resume(kind) returns true only when
// kind matches the wait the running timer was last armed for and is not a head.
TEST(PairDeadline, ARunningTimerIsKeptForTheSameKindButNeverForAHead) {
    asio::io_context context;
    const ProxyTuning tuning = evenTuning();
    PairDeadline deadline(context, tuning);
    const Clock::time_point start = Clock::now();
    deadline.arm(
        Kind::answer, 10, [](PairDeadline::Alarm) {}, start);
    EXPECT_TRUE(deadline.resume(Kind::none)) << "an answer came: the timer may run on";
    EXPECT_EQ(deadline.armed(), Kind::none);
    EXPECT_FALSE(deadline.resume(Kind::body)) << "another kind needs its own arming";
    EXPECT_FALSE(deadline.resume(Kind::head));
    EXPECT_TRUE(deadline.resume(Kind::answer)) << "the next request's answer";
    EXPECT_EQ(deadline.armed(), Kind::answer);
    // The answer that ended and the next request are progress: the quiet time starts at
    // the look that sees them, not a whole limit later.
    EXPECT_EQ(deadline.fired(deadline.nextAlarm(), 12, start + 1s), Verdict::waiting);
    EXPECT_TRUE(deadline.resume(Kind::answer)) << "the timer runs on";
    EXPECT_EQ(deadline.fired(deadline.nextAlarm(), 12, start + 17s), Verdict::expired);

    // Fired while nothing was armed: the timer stops, and the next wait is armed anew.
    deadline.arm(
        Kind::answer, 0, [](PairDeadline::Alarm) {}, start);
    EXPECT_TRUE(deadline.resume(Kind::none));
    // An alarm that fires while nothing is armed stops the timer, so afterwards resume has nothing
    // to continue and returns false.
    EXPECT_EQ(deadline.fired(deadline.nextAlarm(), 0, start + 1s), Verdict::stale);
    EXPECT_FALSE(deadline.resume(Kind::answer));

    deadline.arm(Kind::head, 0, [](PairDeadline::Alarm) {});
    EXPECT_TRUE(deadline.resume(Kind::none));
    EXPECT_FALSE(deadline.resume(Kind::head)) << "a new head counts from its own start";
}

// bodyTimeout keeps its default because no body wait is armed here.
TEST(PairDeadline, OnlyTheArmedTimeOutReachesItsCallback) {
    asio::io_context context;
    ProxyTuning tuning;
    tuning.headTimeout = tuning.answerTimeout = tuning.drainTimeout = 1ms;
    PairDeadline deadline(context, tuning);
    std::vector<Kind> seen;
    deadline.arm(Kind::head, 0, [&](PairDeadline::Alarm alarm) { seen.push_back(alarm.kind); });
    // Arming the answer wait replaces the head wait, so the run ends having reported exactly one
    // alarm, of the answer kind.
    deadline.arm(Kind::answer, 0, [&](PairDeadline::Alarm alarm) { seen.push_back(alarm.kind); });
    context.run();
    EXPECT_EQ(seen, std::vector<Kind>{Kind::answer});

    seen.clear();
    // run() left the context stopped once it ran out of work; asio needs restart before it can run
    // again.
    context.restart();
    deadline.arm(Kind::drain, 0, [&](PairDeadline::Alarm alarm) { seen.push_back(alarm.kind); });
    // Cancelling before the context runs means the drain callback is never called and nothing is
    // left armed.
    deadline.cancel();
    context.run();
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(deadline.armed(), Kind::none);
}

}  // namespace
}  // namespace vlx
