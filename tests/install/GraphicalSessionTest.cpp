/*
 * Checks how the application decides whether there is a graphical session to start in.
 * XcbDisplayProbe is run against loopback TCP servers that act as X displays which refuse, close
 * or never answer, and against a real Xvfb when one is installed. GraphicalSession::missingReason
 * is driven with ToldProbe, which returns a fixed answer and records each display it is asked
 * about, across combinations of QT_QPA_PLATFORM, WAYLAND_DISPLAY and whether the Wayland plugin is
 * present. hasWaylandPlatform is checked against plugin folders built under a TempEnv, whose
 * variables the cases set and unset in turn.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "app/shell/GraphicalSession.h"
#include "app/shell/XcbDisplayProbe.h"
#include "support/ChildProcess.h"
#include "support/LoopbackServer.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An X display name on 127.0.0.1 whose TCP port (6000 + number) a test server holds.
std::string displayAt(int port) { return "127.0.0.1:" + std::to_string(port - 6000); }

// What an SSH server with its X forwarding broken does: it takes the connection, then
// closes it when the forwarding fails.
test::LoopbackServer closingServer() {
    // The coroutine returns at once, so the accepted socket it was handed is destroyed and the
    // connection is closed right after it was taken.
    return test::LoopbackServer([](asio::ip::tcp::socket) -> asio::awaitable<void> { co_return; });
}

// Each kind of failing display must give its own reason, and the silent one must be given up after
// the probe's limit instead of being waited on.
TEST(XcbDisplayProbeTest, SaysWhyADisplayDoesNotOpenAndWaitsNoLongerThanItsLimit) {
    auto closing = closingServer();
    // Takes the connection and never answers, until the client goes.
    test::LoopbackServer silent([](asio::ip::tcp::socket socket) -> asio::awaitable<void> {
        // Reads one byte at a time and discards it; the loop ends only when a read fails, which
        // happens once the probe closes its end.
        char byte;
        for (;;) {
            auto [error, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), test::asTuple);
            if (error) co_return;
        }
    });
    // A server made and dropped at once leaves a port on which nothing listens any more, so a
    // connection there is refused.
    int refusedPort = 0;
    {
        auto gone = closingServer();
        refusedPort = gone.port();
    }
    ASSERT_GT(closing.port(), 6000);
    ASSERT_GT(silent.port(), 6000);
    ASSERT_GT(refusedPort, 6000);
    struct Case {
        std::string display;
        std::string why;
    } cases[] = {
        {displayAt(refusedPort), "cannot be opened: no X server answered there, or it refused or closed the connection"},
        {displayAt(closing.port()), "cannot be opened: no X server answered there, or it refused or closed the connection"},
        {displayAt(silent.port()), "did not answer within 0.3 s"},
        {"not a display", "cannot be opened: it is not a display name"},
    };
    // The 300 ms limit is what the silent case's expected text reads as 0.3 s.
    const XcbDisplayProbe probe(300ms);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display);
        EXPECT_EQ(probe.whyNotOpened(c.display), c.why);
    }
}

TEST(XcbDisplayProbeTest, ARunningXServerOpens) {
    if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "needs Xvfb";
    // A display number no other X server of this machine uses.
    int number = 0;
    // Starts at 900 plus the process id modulo 1000, so runs in parallel tend to pick different
    // numbers, and counts up until neither the lock file nor the socket of that number exists.
    for (int n = 900 + ::getpid() % 1000;; ++n) {
        const std::string x = std::to_string(n);
        if (!fs::exists("/tmp/.X" + x + "-lock") && !fs::exists("/tmp/.X11-unix/X" + x)) {
            number = n;
            break;
        }
    }
    const std::string display = ":" + std::to_string(number);
    // With -nolisten tcp the server is reached only through its socket under /tmp/.X11-unix, the
    // file the next line waits for.
    test::ChildProcess server("/usr/bin/Xvfb", {display, "-nolisten", "tcp", "-screen", "0", "320x240x24"});
    // Waits up to 200 times 50 ms, ten seconds, for the socket to appear; if it never does, the
    // check below fails and the wait does not hang.
    for (int i = 0; i < 200 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(number)); ++i) ::usleep(50000);
    // A probe built with its default limit must find the display open and give no reason.
    EXPECT_EQ(XcbDisplayProbe().whyNotOpened(display), std::nullopt);
    // The server is stopped and reaped so it does not outlive the test.
    server.signal(SIGTERM);
    server.wait();
}

// A probe that answers as told and notes what it was asked.
class ToldProbe : public IXDisplayProbe {
public:
    explicit ToldProbe(std::optional<std::string> why) : why_(std::move(why)) {}
    std::optional<std::string> whyNotOpened(const std::string& display) const override {
        asked.push_back(display);
        return why_;
    }
    // Mutable because whyNotOpened is const in the interface, yet each call must append the
    // display it was given.
    mutable std::vector<std::string> asked;

private:
    std::optional<std::string> why_;
};

// DISPLAY is localhost:10.0 throughout; a display that fails to open counts as no session only
// where the toolkit would end up on X: no platform chosen and no usable Wayland, or a list whose X
// entry is the last one left to try.
TEST(GraphicalSessionTest, AnXDisplayThatDoesNotOpenCountsAsNoneWhereTheXPlatformWouldBeUsed) {
    const std::string noPlugin =
        "WAYLAND_DISPLAY is set, but the toolkit's Wayland platform plugin (package qt6-wayland) is not installed; ";
    struct Case {
        const char* platform;  // QT_QPA_PLATFORM; "" for none
        const char* wayland;   // WAYLAND_DISPLAY; "" for none
        bool waylandPlugin;    // the toolkit has its Wayland platform plugin
        // Whether missingReason must consult the probe, and so record DISPLAY once.
        bool asked;
        // The whole message expected from a failing probe; std::nullopt where a platform that
        // needs no X display is chosen or reached, as offscreen after xcb in "xcb;offscreen".
        std::optional<std::string> reason;
    } cases[] = {
        {"", "", true, true,
         "no graphical session (the X display DISPLAY=\"localhost:10.0\" cannot be opened: it broke): start vantrel "
         "from the desktop's application menu after logging in"},
        {"xcb", "", true, true,
         "no graphical session for QT_QPA_PLATFORM=\"xcb\" (the X display DISPLAY=\"localhost:10.0\" cannot be "
         "opened: it broke): start vantrel from the desktop's application menu after logging in"},
        // The next in the list is tried, as the toolkit does.
        {"xcb;offscreen", "", true, true, std::nullopt},
        {"wayland;xcb", "wayland-0", true, false, std::nullopt},
        {"", "wayland-0", true, false, std::nullopt},
        {"offscreen", "", true, false, std::nullopt},
        // Without its Wayland plugin the toolkit passes WAYLAND_DISPLAY over for X.
        {"", "wayland-0", false, true,
         "no graphical session (" + noPlugin +
             "the X display DISPLAY=\"localhost:10.0\" cannot be opened: it broke): start vantrel from the desktop's "
             "application menu after logging in"},
        {"wayland;xcb", "wayland-0", false, true,
         "no graphical session for QT_QPA_PLATFORM=\"wayland;xcb\" (" + noPlugin +
             "the X display DISPLAY=\"localhost:10.0\" cannot be opened: it broke): start vantrel from the desktop's "
             "application menu after logging in"},
        {"xcb", "wayland-0", false, true,
         "no graphical session for QT_QPA_PLATFORM=\"xcb\" (the X display DISPLAY=\"localhost:10.0\" cannot be "
         "opened: it broke): start vantrel from the desktop's application menu after logging in"},
    };
    test::TempEnv env;
    env.set("DISPLAY", "localhost:10.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.platform) + " | " + c.wayland + (c.waylandPlugin ? "" : " | no Wayland plugin"));
        if (*c.platform) env.set("QT_QPA_PLATFORM", c.platform); else env.unset("QT_QPA_PLATFORM");
        if (*c.wayland) env.set("WAYLAND_DISPLAY", c.wayland); else env.unset("WAYLAND_DISPLAY");
        // A probe that always fails with a fixed reason, which the expected messages quote inside
        // the parentheses after DISPLAY.
        ToldProbe dead("cannot be opened: it broke");
        EXPECT_EQ(GraphicalSession::missingReason(dead, c.waylandPlugin), c.reason);
        // The probe is asked once, with DISPLAY's value, exactly where X would be used; with
        // "wayland;xcb" and the plugin present it is never asked.
        EXPECT_EQ(dead.asked, c.asked ? std::vector<std::string>{"localhost:10.0"} : std::vector<std::string>{});
        ToldProbe opens(std::nullopt);
        // A display that opens leaves no reason in any of these cases, so each reason above comes
        // from the failing probe, with the missing plugin added to it where it applies.
        EXPECT_EQ(GraphicalSession::missingReason(opens, c.waylandPlugin), std::nullopt);
    }
    // A Wayland display alone, which the toolkit cannot use without its plugin.
    env.unset("DISPLAY");
    env.unset("QT_QPA_PLATFORM");
    env.set("WAYLAND_DISPLAY", "wayland-0");
    // The probe would say the display opens, but DISPLAY is unset, so the reason joins the missing
    // plugin with the unset DISPLAY.
    EXPECT_EQ(GraphicalSession::missingReason(ToldProbe(std::nullopt), false),
              "no graphical session (" + noPlugin +
                  "DISPLAY is not set): start vantrel from the desktop's application menu after logging in");
}

// The Wayland plugin is looked for where the toolkit looks for platforms.
TEST(GraphicalSessionTest, FindsTheWaylandPluginWhereTheToolkitLooks) {
    test::TempEnv env;
    // Both variables are cleared first so that the machine's own values cannot make a plugin
    // appear to be found.
    env.unset("QT_PLUGIN_PATH");
    env.unset("QT_QPA_PLATFORM_PLUGIN_PATH");
    const std::string own = env.path("qt/plugins"), extra = env.path("extra"), direct = env.path("direct");
    for (const auto& folder : {own + "/platforms", extra + "/platforms", direct}) fs::create_directories(folder);
    // An X platform plugin alone does not count as the Wayland platform.
    test::writeFile(own + "/platforms/libqxcb.so", "");
    EXPECT_FALSE(GraphicalSession::hasWaylandPlatform(own));
    test::writeFile(own + "/platforms/libqwayland-generic.so", "");
    EXPECT_TRUE(GraphicalSession::hasWaylandPlatform(own));
    // A folder with no platforms under it finds nothing while neither variable is set.
    EXPECT_FALSE(GraphicalSession::hasWaylandPlatform(env.path("nowhere")));
    test::writeFile(extra + "/platforms/libqwayland-egl.so", "");
    // QT_PLUGIN_PATH is a colon-separated list whose entries each have their platforms folder
    // searched; the first entry names a missing folder and the second holds libqwayland-egl.so.
    env.set("QT_PLUGIN_PATH", env.path("nowhere") + ":" + extra);
    EXPECT_TRUE(GraphicalSession::hasWaylandPlatform(env.path("nowhere")));
    env.unset("QT_PLUGIN_PATH");
    test::writeFile(direct + "/libqwayland-generic.so", "");
    // QT_QPA_PLATFORM_PLUGIN_PATH names the platforms folder itself, so the plugin sits directly
    // in it with no platforms subfolder.
    env.set("QT_QPA_PLATFORM_PLUGIN_PATH", direct);
    EXPECT_TRUE(GraphicalSession::hasWaylandPlatform(env.path("nowhere")));
}

}  // namespace
}  // namespace vlx
