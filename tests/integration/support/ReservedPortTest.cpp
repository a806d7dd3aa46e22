#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/ReservedPort.h"
#include "support/TcpPorts.h"

namespace vlx::test {
namespace {

TEST(ReservedPort, CandidatesLieOutsideTheEphemeralRange) {
    struct Case {
        const char* range;  // as /proc/sys/net/ipv4/ip_local_port_range reads
        int first;
        int last;
        size_t count;
    };
    const Case cases[] = {
        {"32768\t60999\n", 20000, 32767, 12768},      // Linux's default: all of 20000-32767
        {"28000 60999", 20000, 27999, 8000},          // overlapping the low end
        {"1024 65535", 0, 0, 0},                      // nothing outside at all
        {"15000 45000", 1024, 65535, 13976 + 20535},  // covering 20000-32767: the wider range
        {"nonsense", 20000, 32767, 12768},            // unreadable: no range to avoid
    };
    for (const auto& c : cases) {
        const std::vector<int> ports = ReservedPort::candidates(c.range);
        ASSERT_EQ(ports.size(), c.count) << c.range;
        if (ports.empty()) continue;
        EXPECT_EQ(ports.front(), c.first) << c.range;
        EXPECT_EQ(ports.back(), c.last) << c.range;
        std::istringstream text(c.range);
        int low = 0;
        int high = -1;
        if (text >> low >> high) {
            for (int port : ports) ASSERT_TRUE(port < low || port > high) << c.range << ": " << port;
        }
    }
}

TEST(ReservedPort, HandsOutABindablePortOutsideTheMachinesEphemeralRange) {
    std::ifstream file("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    int high = 0;
    ASSERT_TRUE(file >> low >> high);
    const ReservedPort reserved;
    EXPECT_TRUE(reserved.port() < low || reserved.port() > high) << reserved.port();
    // Bindable on every interface, as the local proxy binds it.
    EXPECT_TRUE(listeningSocket(ipv4Address("0.0.0.0", reserved.port()))) << reserved.port();
}

TEST(ReservedPort, APortHeldIsGivenToNoOtherHolderInThisOrAnotherProcess) {
    std::vector<ReservedPort> held(50);
    std::set<int> ports;
    for (const auto& reserved : held) ports.insert(reserved.port());
    EXPECT_EQ(ports.size(), held.size());

    // Another process (flock(1)) cannot take the reservation while it is held, and can
    // once it is given back.
    const int port = held.front().port();
    const std::string lock = ReservedPort::directory() + "/" + std::to_string(port);
    EXPECT_EQ(ChildProcess::run("flock", {"--nonblock", lock, "true"}), 1) << "port " << port << " not held";
    held.erase(held.begin());
    EXPECT_EQ(ChildProcess::run("flock", {"--nonblock", lock, "true"}), 0) << "port " << port << " not given back";
}

TEST(ReservedPort, MovingKeepsTheReservation) {
    ReservedPort first;
    const int port = first.port();
    ReservedPort moved(std::move(first));
    EXPECT_EQ(moved.port(), port);
    const std::string lock = ReservedPort::directory() + "/" + std::to_string(port);
    EXPECT_EQ(ChildProcess::run("flock", {"--nonblock", lock, "true"}), 1);
}

}  // namespace
}  // namespace vlx::test
