/*
 * Checks that a peer whose command exits without ever listening makes start throw a runtime_error.
 * The message must begin with the peer's name and its reserved port or ports and include the
 * peer's log text. Once the object is destroyed, it must hold no port and its folder must be gone.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include <stdlib.h>

#include "support/PeerProcess.h"
#include "support/TempEnv.h"

namespace vlx::test {
namespace {

std::string makeFolder(const TempEnv& env) {
    std::string pattern = env.path("peer-XXXXXX");
    // mkdtemp replaces the trailing XXXXXX in place, so the returned string is the folder actually
    // created.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

TEST(PeerProcess, APeerThatNeverListensFailsNamingItselfItsPortsAndItsLogAndLeavesNothing) {
    TempEnv env;
    const std::string folder = makeFolder(env);
    std::string message;
    {
        PeerProcess peer("stub", folder);
        try {
            peer.start(
                [](int port) {
                    // The command prints one line and exits, so the port is never listened on and
                    // start must give up.
                    return PeerProcess::Command{"bash", {"-c", "echo cannot listen on " + std::to_string(port)}};
                },
                std::chrono::seconds(10), [&] { return readFile(folder + "/stdout.log"); });
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        EXPECT_EQ(peer.port(), 0) << "no port is held after a failed start";
    }
    // rfind from position 0 matches only at the start, so this checks that the message begins with
    // the prefix.
    EXPECT_EQ(message.rfind("stub did not start on 127.0.0.1 at reserved port(s) ", 0), 0u) << message;
    EXPECT_NE(message.find(": cannot listen on "), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace vlx::test
