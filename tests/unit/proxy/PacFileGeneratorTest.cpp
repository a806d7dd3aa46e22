/*
 * Checks the proxy auto-config script text, the HTTP answer that carries it, and the Wi-Fi address
 * lookup. The script checks pin its line layout, show that the host and port change only its first
 * line, and confirm that Content-Length matches the script's byte size. The lookup tests point it
 * at a temporary directory instead of the system one and tell apart three results: no wireless
 * interface, a wireless one whose address is found, and interfaces that cannot be read.
 * NoFreeDescriptors causes that last failure by using up the process's descriptor limit.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "proxy/PacFileGenerator.h"
#include "support/TempEnv.h"

#include <sys/resource.h>
#include <unistd.h>

namespace vlx {
namespace {

// Splits on '\n' and always keeps the piece after the last newline, so "a\nb" gives {"a","b"} and
// "a\n" gives {"a",""}; a trailing newline would therefore add an empty last line to the count.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    out.push_back(text.substr(start));
    return out;
}

// The 80 lines include blank lines, and the check that the last byte is not '\n' rules out an
// 81st, empty line.
TEST(PacFileGenerator, LaysTheScriptOutLineForLine) {
    const std::string script = PacFileGenerator::generateLocalPacContent(40440);
    const auto l = lines(script);
    ASSERT_EQ(l.size(), 80u);
    EXPECT_NE(script.back(), '\n');
    EXPECT_EQ(script.find('\r'), std::string::npos);
    EXPECT_EQ(l[0], "var proxyServer = \"PROXY 127.0.0.1:40440\";");
    EXPECT_EQ(l[2], "var denyRequest = \"PROXY 127.0.0.1:9\";");
    EXPECT_EQ(l[5], "var proxyDomains = [");
    std::set<std::string> domains;
    for (int i = 6; i <= 36; ++i) {
        const bool last = i == 36;
        ASSERT_EQ(l[i].rfind("    \"", 0), 0u) << l[i];
        ASSERT_EQ(l[i].substr(l[i].size() - (last ? 1 : 2)), last ? "\"" : "\",") << l[i];
        domains.insert(l[i]);
    }
    EXPECT_EQ(domains.size(), 31u) << "no domain twice";
    EXPECT_EQ(l[37], "");
    EXPECT_EQ(l[38], "];");
    EXPECT_EQ(l[41], "var blockedDomains = [");
    EXPECT_EQ(l[44].substr(l[44].size() - 1), "\"");
    EXPECT_EQ(l[45], "];");
    EXPECT_EQ(l[48], "function isIpAddress(host) {");
    EXPECT_EQ(l[49], "    // Regular expression for IPv4");
    EXPECT_EQ(l[50], "    var ipv4Regex = /^(\\d{1,3}\\.){3}\\d{1,3}$/;");
    EXPECT_EQ(l[55], "function isSubdomain(host, domain) {");
    EXPECT_EQ(l[56], "    return host.length === domain.length ? host === domain : ");
    EXPECT_EQ(l[57].rfind("           host.substring(", 0), 0u);
    EXPECT_EQ(l[61], "function FindProxyForURL(url, host) {");
    EXPECT_EQ(l[78], "    return \"DIRECT\";");
    EXPECT_EQ(l[79], "}");
    for (int empty : {1, 3, 4, 39, 40, 46, 47, 53, 54, 59, 60, 65, 71, 77}) EXPECT_EQ(l[empty], "") << empty;
    for (const auto& line : l) {
        // Only printable ASCII is allowed, so tabs and any other control bytes fail the check as
        // well as '\r'.
        for (char c : line) ASSERT_TRUE(c >= 0x20 && c < 0x7f) << line;
    }
}

TEST(PacFileGenerator, PutsTheHostAndPortOnlyIntoTheFirstLine) {
    const std::string a = PacFileGenerator::generatePacContent("192.168.1.7", 8080);
    const std::string b = PacFileGenerator::generateLocalPacContent(1);
    EXPECT_EQ(lines(a)[0], "var proxyServer = \"PROXY 192.168.1.7:8080\";");
    EXPECT_EQ(a.substr(a.find('\n')), b.substr(b.find('\n')));
}

// The empty host and port 0 are included to show the head is built the same way whatever the
// values; the whole answer must match byte for byte.
TEST(PacFileGenerator, ContentLengthIsTheScriptsByteLength) {
    for (const auto& [host, port] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1", 1}, {"127.0.0.1", 40440}, {"10.0.0.254", 65535}, {"", 0}}) {
        const std::string script = PacFileGenerator::generatePacContent(host, port);
        const std::string answer = PacFileGenerator::generatePacHttpResponse(script);
        const std::string head =
            "HTTP/1.1 200 OK\r\n"
            "Content-Type: application/x-ns-proxy-autoconfig\r\n"
            "Content-Length: " +
            std::to_string(script.size()) +
            "\r\n"
            "Connection: close\r\n\r\n";
        EXPECT_EQ(answer, head + script);
    }
}

// Writing a file named "x" under lo/wireless/ or lo/phy80211/ creates that folder, and the folder
// alone marks lo as wireless; the address returned is lo's own.
TEST(PacFileGenerator, FindsTheAddressOfTheInterfaceTheKernelMarksWireless) {
    test::TempEnv env;
    // A stand-in for /sys/class/net in which the loopback interface is wireless.
    EXPECT_EQ(PacFileGenerator::getWiFiIPAddress(env.root()), std::nullopt);
    for (const char* mark : {"lo/wireless/", "lo/phy80211/"}) {
        test::TempEnv marked;
        test::writeFile(marked.path(std::string(mark) + "x"), "");
        EXPECT_EQ(PacFileGenerator::getWiFiIPAddress(marked.root()), "127.0.0.1") << mark;
    }
    test::writeFile(env.path("lo/uevent"), "INTERFACE=lo\nDEVTYPE=wlan\n");
    EXPECT_EQ(PacFileGenerator::getWiFiIPAddress(env.root()), "127.0.0.1");
}

// Lowers the process's descriptor limit to the descriptors open now, so the next one
// fails with EMFILE; restores it when gone.
class NoFreeDescriptors {
public:
    // dup returns the lowest free descriptor number; if 0 to 6 are open it returns 7, and a soft
    // limit of 7 allows only numbers below 7, so the next open fails.
    NoFreeDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int next = ::dup(0);
        ::close(next);
        rlimit lowered = saved_;
        lowered.rlim_cur = static_cast<rlim_t>(next);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Restores both limits, so later tests run with the process's full limit; copying is deleted
    // so the restore happens only once.
    ~NoFreeDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    NoFreeDescriptors(const NoFreeDescriptors&) = delete;
    NoFreeDescriptors& operator=(const NoFreeDescriptors&) = delete;

private:
    rlimit saved_{};
};

// A missing file or mark still counts as readable with no address, but one that cannot be examined
// makes the whole lookup unreadable.
TEST(PacFileGenerator, TellsInterfacesThatCannotBeReadApartFromNoWiFi) {
    struct Case {
        const char* name;
        void (*prepare)(const test::TempEnv&);
        bool readable;
        std::optional<std::string> address;
    };
    const Case cases[] = {
        {"nothing marks it wireless", [](const test::TempEnv&) {}, true, std::nullopt},
        {"uevent says wlan",
         [](const test::TempEnv& env) { test::writeFile(env.path("lo/uevent"), "DEVTYPE=wlan\n"); }, true,
         "127.0.0.1"},
        // A loop of links cannot be looked at (ELOOP), unlike a file that is absent.
        {"uevent cannot be read",
         [](const test::TempEnv& env) {
             std::filesystem::create_directories(env.path("lo"));
             std::filesystem::create_symlink(env.path("lo/uevent"), env.path("lo/uevent"));
         },
         false, std::nullopt},
        {"wireless mark cannot be looked at",
         [](const test::TempEnv& env) {
             std::filesystem::create_directories(env.path("lo"));
             std::filesystem::create_symlink(env.path("lo/wireless"), env.path("lo/wireless"));
         },
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        test::TempEnv env;
        c.prepare(env);
        const auto lookup = PacFileGenerator::lookUpWiFiIPAddress(env.root());
        EXPECT_EQ(lookup.readable, c.readable) << c.name;
        EXPECT_EQ(lookup.address, c.address) << c.name;
    }
}

// The uevent file says wlan, so an unreadable result can only come from the descriptor limit; once
// the guard's scope ends, the same root gives 127.0.0.1.
TEST(PacFileGenerator, OutOfDescriptorsTheInterfacesCountAsUnread) {
    test::TempEnv env;
    test::writeFile(env.path("lo/uevent"), "DEVTYPE=wlan\n");
    PacFileGenerator::WiFiAddressLookup lookup;
    {
        NoFreeDescriptors full;
        lookup = PacFileGenerator::lookUpWiFiIPAddress(env.root());
    }
    EXPECT_FALSE(lookup.readable);
    EXPECT_EQ(lookup.address, std::nullopt);
    EXPECT_EQ(PacFileGenerator::lookUpWiFiIPAddress(env.root()).address, "127.0.0.1");
}

}  // namespace
}  // namespace vlx
