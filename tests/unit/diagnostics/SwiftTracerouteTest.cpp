/*
 * Checks the traceroute diagnostic with scripted probes and name lookups and, where the system
 * permits ICMP sockets, against the real loopback. ScriptedProbes and TableLookup answer from
 * fixed tables and record every call under a mutex, since traces may call them from worker
 * threads. report builds the full expected log of a resolved trace, so most tests compare every
 * line. traceAndWait drives the asynchronous traceRoute, waits for its completion on the main
 * queue, then idles the shared executor and drains that queue; other tests call performTraceroute
 * and read the log once it returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "core/IMainQueue.h"
#include "core/SerialQueue.h"
#include "core/TaskExecutor.h"
#include "diagnostics/SwiftTraceroute.h"
#include "doubles/RecordingLogger.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

using Probe = SwiftTraceroute::ProbeResult;
using Lines = std::vector<std::string>;

// Every resolved trace logs this line; the silent-route test expects hops 1 through 30 and no
// more.
const std::string header = "Over a maximum of 30 hops:";

// Answers probes from a script per time-to-live, in probe order; unscripted probes time out.
class ScriptedProbes {
public:
    // answers_ maps each time-to-live to the answers for successive probes at that TTL, taken from
    // the front.
    explicit ScriptedProbes(std::map<int, std::deque<Probe>> answers = {}) : answers_(std::move(answers)) {}

    // The returned prober captures this, so the ScriptedProbes must outlive every trace given it.
    SwiftTraceroute::Prober prober() {
        return [this](const std::string& address, int ttl) {
            std::lock_guard lock(mutex_);
            calls_.emplace_back(address, ttl);
            // operator[] creates an empty queue for an unscripted TTL, so that probe and every
            // later one at that TTL time out.
            auto& queue = answers_[ttl];
            if (queue.empty()) return Probe::timeout();
            Probe next = queue.front();
            queue.pop_front();
            return next;
        };
    }
    std::vector<std::pair<std::string, int>> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::map<int, std::deque<Probe>> answers_;
    std::vector<std::pair<std::string, int>> calls_;
};

// Records the names looked up and answers from a fixed table.
class TableLookup {
public:
    explicit TableLookup(std::map<std::string, std::string> table = {}) : table_(std::move(table)) {}

    // A host missing from the table yields nullopt; asked_ keeps every name in call order,
    // duplicates included.
    SwiftTraceroute::NameLookup lookup() {
        return [this](const std::string& host) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            asked_.push_back(host);
            auto it = table_.find(host);
            if (it == table_.end()) return std::nullopt;
            return it->second;
        };
    }
    Lines asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> table_;
    Lines asked_;
};

class SwiftTracerouteTest : public ::testing::Test {
protected:
    // Name lookups run on workers of the shared executor; they are joined before the
    // test ends so none outlives it.
    void TearDown() override { TaskExecutor::shared().waitIdle(); }

    // Starts a trace the way the application does, with a tracer dropped at once, and
    // waits until its completion has run on the main queue.
    void traceAndWait(const SwiftTraceroute::Prober& prober, const SwiftTraceroute::NameLookup& lookup,
                      const std::string& host, std::chrono::milliseconds lookupWait = std::chrono::seconds(5)) {
        // shared_ptr lets the completion capture the promise by copy, since a promise itself is
        // move-only.
        auto done = std::make_shared<std::promise<void>>();
        auto future = done->get_future();
        // The tracer is a temporary destroyed at the end of this statement, before the trace ends,
        // so the trace is expected not to depend on it staying alive.
        SwiftTraceroute(logger, prober, lookup, lookupWait).traceRoute(host, [this, done] {
            // Completions on the main queue's thread are counted apart, so tests can demand
            // exactly one completion and that it ran there.
            if (MainQueue::get()->isMainThread()) ++completionsOnMain;
            ++completions;
            done->set_value();
        });
        // Five minutes bounds a hang; if the assertion fails, traceAndWait returns without idling
        // the executor or draining the queue.
        ASSERT_EQ(future.wait_for(std::chrono::minutes(5)), std::future_status::ready);
        // Anything else the trace might still do or post has happened after this.
        TaskExecutor::shared().waitIdle();
        // The main queue is expected to be a SerialQueue here; drain runs anything the trace
        // posted after its completion.
        auto queue = std::dynamic_pointer_cast<SerialQueue>(MainQueue::get());
        ASSERT_TRUE(queue);
        queue->drain();
    }

    test::TempEnv env;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::atomic<int> completions{0};
    std::atomic<int> completionsOnMain{0};
};

// Expected log of a trace whose host resolved: two heading lines, the header and a blank, the hop
// lines, a not-reached line when all 30 hops ran out, then a blank and the closing line. A trace
// reaching its host at hop 3 gives 4 + 3 + 2 = 9 lines.
Lines report(const std::string& host, const std::string& address, const Lines& hops, bool reached) {
    Lines lines{"Traceroute to " + host, "Tracing route to " + host + " [" + address + "]", header, ""};
    lines.insert(lines.end(), hops.begin(), hops.end());
    if (!reached) lines.push_back("Destination not reached within 30 hops");
    lines.push_back("");
    lines.push_back("Trace complete.");
    return lines;
}

TEST_F(SwiftTracerouteTest, ReportsEachHopAndEndsAtTheDestination) {
    // Hop 2 is unscripted, so its three probes time out and print as stars; seconds print as
    // milliseconds with three decimals, so 0.00794 becomes 7.940 ms.
    ScriptedProbes probes({
        {1,
         {Probe::success("192.168.1.1", 0.001532), Probe::success("192.168.1.1", 0.001204),
          Probe::success("192.168.1.1", 0.001187)}},
        {3,
         {Probe::success("10.1.2.3", 0.008015), Probe::success("10.1.2.3", 0.00794),
          Probe::success("10.1.2.3", 0.008102)}},
    });
    TableLookup names;
    traceAndWait(probes.prober(), names.lookup(), "10.1.2.3");

    EXPECT_EQ(logger->messages(), report("10.1.2.3", "10.1.2.3",
                                         {" 1  192.168.1.1  1.532 ms  1.204 ms  1.187 ms", " 2  *  *  *",
                                          " 3  10.1.2.3  8.015 ms  7.940 ms  8.102 ms"},
                                         true));
    // The host is an address text, so no name is looked up.
    EXPECT_TRUE(names.asked().empty());
    const auto calls = probes.calls();
    // Three probes per hop over three hops: call i uses TTL i/3 + 1, so calls 3 to 5 use TTL 2.
    ASSERT_EQ(calls.size(), 9u);
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].first, "10.1.2.3");
        EXPECT_EQ(calls[i].second, static_cast<int>(i / 3) + 1);
    }
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(completionsOnMain.load(), 1);
}

TEST_F(SwiftTracerouteTest, HopLinesForMixedAnswers) {
    const std::string dest = "10.1.2.3";
    struct Case {
        const char* name;
        std::map<int, std::deque<Probe>> answers;
        Lines hops;
        bool reached;
    };
    // A timeout prints as *, an error as !, and the hop is named by its last successful sender. A
    // destination answering any probe ends the trace after that hop, even when a later probe names
    // another address.
    const Case cases[] = {
        {"destination at the first hop",
         {{1, {Probe::success(dest, 0.001), Probe::success(dest, 0.002), Probe::success(dest, 0.0125)}}},
         {" 1  10.1.2.3  1.000 ms  2.000 ms  12.500 ms"},
         true},
        // The remaining probe of the hop still goes out, and no further hop is tried.
        {"destination answers the second probe",
         {{2, {Probe::timeout(), Probe::success(dest, 0.0042), Probe::error()}}},
         {" 1  *  *  *", " 2  10.1.2.3  *  4.200 ms  !"},
         true},
        {"the last sender names the hop",
         {{1, {Probe::success(dest, 0.001), Probe::success("10.9.9.9", 0.002), Probe::timeout()}}},
         {" 1  10.9.9.9  1.000 ms  2.000 ms  *"},
         true},
        {"a router answering some probes",
         {{1, {Probe::error(), Probe::success("10.0.0.1", 0.0005), Probe::timeout()}},
          {2, {Probe::success(dest, 0.002), Probe::success(dest, 0.002), Probe::success(dest, 0.002)}}},
         {" 1  10.0.0.1  !  0.500 ms  *", " 2  10.1.2.3  2.000 ms  2.000 ms  2.000 ms"},
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<test::RecordingLogger>();
        ScriptedProbes probes(c.answers);
        TableLookup names;
        SwiftTraceroute(log, probes.prober(), names.lookup(), std::chrono::seconds(5)).performTraceroute(dest);
        EXPECT_EQ(log->messages(), report(dest, dest, c.hops, c.reached));
        // Each hop sends three probes, so the calls are three per hop line.
        EXPECT_EQ(probes.calls().size(), c.hops.size() * 3);
    }
}

// With nothing scripted every probe times out; hop numbers under 10 get a leading space, so lines
// read " 7" and "30".
TEST_F(SwiftTracerouteTest, SilentRouteTriesEveryHopAndSaysNotReached) {
    ScriptedProbes probes;
    TableLookup names;
    SwiftTraceroute(logger, probes.prober(), names.lookup(), std::chrono::seconds(5)).performTraceroute("10.1.2.3");

    Lines hops;
    for (int ttl = 1; ttl <= 30; ++ttl) hops.push_back((ttl < 10 ? " " : "") + std::to_string(ttl) + "  *  *  *");
    EXPECT_EQ(logger->messages(), report("10.1.2.3", "10.1.2.3", hops, false));
    EXPECT_TRUE(logger->contains(" 7  *  *  *"));
    EXPECT_TRUE(logger->contains("30  *  *  *"));
    // 30 hops of 3 probes give 90 calls.
    EXPECT_EQ(probes.calls().size(), 90u);
}

// A name absent from the table ends the trace after two lines with no probe sent, yet the
// completion still runs once on the main queue.
TEST_F(SwiftTracerouteTest, UnresolvableNameEndsAfterTwoLinesAndStillCompletesOnce) {
    ScriptedProbes probes;
    TableLookup names;
    traceAndWait(probes.prober(), names.lookup(), "nowhere.test");

    EXPECT_EQ(logger->messages(), (Lines{"Traceroute to nowhere.test", "Cannot resolve nowhere.test: Unknown host"}));
    EXPECT_EQ(names.asked(), Lines{"nowhere.test"});
    EXPECT_TRUE(probes.calls().empty());
    EXPECT_EQ(completions.load(), 1);
    EXPECT_EQ(completionsOnMain.load(), 1);
}

TEST_F(SwiftTracerouteTest, FailingProbeOrLookupIsLoggedWithItsMessageAndStillCompletesOnce) {
    // Address texts are never looked up, and a host without an address is never probed.
    const SwiftTraceroute::NameLookup noLookup = [](const std::string& host) -> std::optional<std::string> {
        ADD_FAILURE() << "looked up " << host;
        return std::nullopt;
    };
    const SwiftTraceroute::Prober noProbe = [](const std::string& address, int) {
        ADD_FAILURE() << "probed " << address;
        return Probe::timeout();
    };
    // A newline in an exception message is expected as a backslash and n, keeping the failure on
    // one log line; a non-standard exception logs as unknown exception; a throwing lookup logs its
    // message, then the usual cannot-resolve line.
    struct Case {
        const char* name;
        SwiftTraceroute::Prober prober;
        SwiftTraceroute::NameLookup lookup;
        std::string host;
        Lines log;
    } cases[] = {
        {"probe throws",
         [](const std::string&, int) -> Probe { throw std::runtime_error("socket\nbroke"); },
         noLookup,
         "10.1.2.3",
         {"Traceroute to 10.1.2.3", "Tracing route to 10.1.2.3 [10.1.2.3]", header, "",
          "Traceroute failed: socket\\nbroke"}},
        {"probe throws something else",
         [](const std::string&, int) -> Probe { throw 42; },
         noLookup,
         "10.1.2.3",
         {"Traceroute to 10.1.2.3", "Tracing route to 10.1.2.3 [10.1.2.3]", header, "",
          "Traceroute failed: unknown exception"}},
        {"lookup throws",
         noProbe,
         [](const std::string&) -> std::optional<std::string> { throw std::runtime_error("resolver gone"); },
         "broken.test",
         {"Traceroute to broken.test", "Name lookup of broken.test failed: resolver gone",
          "Cannot resolve broken.test: Unknown host"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh logger and counters per case, since traceAndWait builds the tracer from the logger
        // member and its completion updates these counters.
        logger = std::make_shared<test::RecordingLogger>();
        completions = 0;
        completionsOnMain = 0;
        traceAndWait(c.prober, c.lookup, c.host);
        EXPECT_EQ(logger->messages(), c.log);
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(completionsOnMain.load(), 1);
    }
}

TEST_F(SwiftTracerouteTest, LookupThatNeverAnswersGivesUpAfterItsWait) {
    // The lookup blocks until the test lets it go, which is only after the trace has
    // ended: a trace that waited for the lookup would never end.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    auto lookupReturned = std::make_shared<std::atomic<bool>>(false);
    // The lookup holds its state by copy and shared_ptr, so it can keep waiting, and then write,
    // after the trace and this test's wait have ended.
    SwiftTraceroute::NameLookup stuck = [released, lookupReturned](const std::string&) -> std::optional<std::string> {
        released.wait();
        *lookupReturned = true;
        return "10.1.2.3";
    };
    ScriptedProbes probes;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // With a 50 ms wait, the trace gives up on the lookup and reports the name as unresolved.
    SwiftTraceroute(logger, probes.prober(), stuck, std::chrono::milliseconds(50)).traceRoute("slow.test", [done] {
        done->set_value();
    });
    ASSERT_EQ(future.wait_for(std::chrono::minutes(1)), std::future_status::ready);
    // The completion ran while the lookup was still blocked, so the 50 ms wait, not the lookup,
    // ended the trace.
    EXPECT_FALSE(lookupReturned->load());

    release->set_value();
    // After release the worker running the lookup returns; waitIdle joins it before the log is
    // read.
    TaskExecutor::shared().waitIdle();
    EXPECT_TRUE(lookupReturned->load());
    // The late answer changes nothing.
    EXPECT_EQ(logger->messages(), (Lines{"Traceroute to slow.test", "Cannot resolve slow.test: Unknown host"}));
    EXPECT_TRUE(probes.calls().empty());
}

TEST_F(SwiftTracerouteTest, NamedHostIsProbedAtItsLookedUpAddress) {
    ScriptedProbes probes({{2, {Probe::success("10.1.2.3", 0.001), Probe::timeout(), Probe::timeout()}}});
    TableLookup names(std::map<std::string, std::string>{{"proxy.test", "10.1.2.3"}});
    // Probes go to the looked-up address; the first line names the host and the second adds the
    // address in brackets.
    SwiftTraceroute(logger, probes.prober(), names.lookup(), std::chrono::seconds(5)).performTraceroute("proxy.test");

    EXPECT_EQ(logger->messages(),
              report("proxy.test", "10.1.2.3", {" 1  *  *  *", " 2  10.1.2.3  1.000 ms  *  *"}, true));
    for (const auto& call : probes.calls()) EXPECT_EQ(call.first, "10.1.2.3");
}

TEST_F(SwiftTracerouteTest, AddressTextsSkipTheLookup) {
    struct Case {
        const char* host;
        bool takenAsAddress;
    };
    // Four dot-separated groups of one to three digits count as an address even above 255, as do
    // colon texts such as a:b; spaces at either end, a wrong group count, four-digit or empty
    // groups, and the empty text go to the lookup.
    const Case cases[] = {
        {"10.1.2.3", true},  {"999.1.1.1", true}, {"0.0.0.0", true},    {"::1", true},         {"fe80::1", true},
        {"a:b", true},       {"1.2.3", false},    {"1.2.3.4.5", false}, {"1234.1.1.1", false}, {"1.2.3.4 ", false},
        {" 1.2.3.4", false}, {"1..2.3", false},   {"a.b.c.d", false},   {"proxy.test", false}, {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("host \"") + c.host + "\"");
        auto log = std::make_shared<test::RecordingLogger>();
        // Every probe fails at once so the whole trace is quick.
        SwiftTraceroute::Prober failing = [](const std::string&, int) { return Probe::error(); };
        TableLookup names;
        SwiftTraceroute(log, failing, names.lookup(), std::chrono::seconds(5)).performTraceroute(c.host);
        if (c.takenAsAddress) {
            EXPECT_TRUE(names.asked().empty());
            EXPECT_TRUE(log->contains(std::string("Tracing route to ") + c.host + " [" + c.host + "]"));
        } else {
            EXPECT_EQ(names.asked(), Lines{c.host});
            EXPECT_TRUE(log->contains(std::string("Cannot resolve ") + c.host + ": Unknown host"));
        }
    }
}

// Texts that pass as addresses but are no IPv4 address: every real probe fails before
// anything is sent, and the trace still ends.
TEST_F(SwiftTracerouteTest, RealProbesOfNonIPv4AddressesAllFail) {
    for (const std::string host : {"::1", "999.1.1.1"}) {
        SCOPED_TRACE(host);
        auto log = std::make_shared<test::RecordingLogger>();
        // Built with only a logger, the tracer uses its real prober and lookup.
        SwiftTraceroute(log).performTraceroute(host);
        Lines hops;
        for (int ttl = 1; ttl <= 30; ++ttl) hops.push_back((ttl < 10 ? " " : "") + std::to_string(ttl) + "  !  !  !");
        EXPECT_EQ(log->messages(), report(host, host, hops, false));
    }
}

// A refused ICMP socket ends the trace with one line giving the cause in place of the remaining
// hops; the blank and closing lines are not written.
TEST_F(SwiftTracerouteTest, NoIcmpSocketGivesOneLineWithTheCauseInsteadOfEmptyHops) {
    const std::string cause =
        "Cannot open an ICMP socket (Permission denied): the system does not let this user send ICMP echo "
        "requests; the setting net.ipv4.ping_group_range must include one of the user's groups";
    struct Case {
        const char* when;
        std::map<int, std::deque<Probe>> answers;
        Lines hops;
        size_t probes;
    };
    const std::vector<Case> cases = {
        {"at the first probe", {{1, {Probe::noSocket(EACCES)}}}, {}, 1},
        // Sockets taken away during the trace: the hops already traced stay.
        {"after a hop",
         {{1, {Probe::success("10.0.0.1", 0.001), Probe::timeout(), Probe::timeout()}}, {2, {Probe::noSocket(EACCES)}}},
         {" 1  10.0.0.1  1.000 ms  *  *"},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.when);
        auto log = std::make_shared<test::RecordingLogger>();
        ScriptedProbes probes(c.answers);
        // The host is an address text, so the default-constructed lookup is never called.
        SwiftTraceroute(log, probes.prober(), {}, std::chrono::seconds(5)).performTraceroute("10.1.2.3");
        Lines expected = {"Traceroute to 10.1.2.3", "Tracing route to 10.1.2.3 [10.1.2.3]", header, ""};
        expected.insert(expected.end(), c.hops.begin(), c.hops.end());
        expected.push_back(cause);
        EXPECT_EQ(log->messages(), expected);
        // In the second case, three probes at hop 1 plus the refused one at hop 2 make 4 calls.
        EXPECT_EQ(probes.calls().size(), c.probes) << "no probe after the socket was refused";
    }
}

// " 1  127.0.0.1  0.045 ms  0.012 ms  0.010 ms": the loopback answering all three probes.
bool isLoopbackAtHopOne(const std::string& line) {
    double rtt[3];
    // The times vary, so they are read back and the line rebuilt with three decimals and two-space
    // gaps; equality then checks the exact format, which the loose scanf pattern alone accepts too
    // widely.
    if (std::sscanf(line.c_str(), " 1  127.0.0.1 %lf ms %lf ms %lf ms", &rtt[0], &rtt[1], &rtt[2]) != 3) return false;
    char exact[128];
    std::snprintf(exact, sizeof exact, " 1  127.0.0.1  %.3f ms  %.3f ms  %.3f ms", rtt[0], rtt[1], rtt[2]);
    return line == exact;
}

bool icmpSocketsPermitted() {
    // Opening and closing an ICMP datagram socket shows whether the real prober can run for this
    // user.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

TEST_F(SwiftTracerouteTest, TraceToLoopbackEndsAtHopOne) {
    if (!icmpSocketsPermitted()) {
        GTEST_SKIP() << "ICMP datagram sockets are not permitted for this user's group "
                        "(net.ipv4.ping_group_range); scripts/test.sh widens it as root";
    }
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        logger = std::make_shared<test::RecordingLogger>();
        completions = 0;
        completionsOnMain = 0;
        // Empty prober and lookup are passed, and the test relies on them selecting the real probe
        // and lookup.
        traceAndWait({}, {}, host);

        const auto lines = logger->messages();
        // Seven lines: the loopback answers at hop 1, so no further hop is tried.
        ASSERT_EQ(lines.size(), 7u);
        EXPECT_EQ(lines[0], "Traceroute to " + host);
        EXPECT_EQ(lines[1], "Tracing route to " + host + " [127.0.0.1]");
        EXPECT_EQ(lines[2], header);
        EXPECT_EQ(lines[3], "");
        EXPECT_TRUE(isLoopbackAtHopOne(lines[4])) << lines[4];
        EXPECT_EQ(lines[5], "");
        EXPECT_EQ(lines[6], "Trace complete.");
        EXPECT_EQ(completions.load(), 1);
        EXPECT_EQ(completionsOnMain.load(), 1);
    }
}

}  // namespace
}  // namespace vlx
