#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "doubles/RecordingLogger.h"
#include "proxy/PacAnswers.h"
#include "proxy/PacFileGenerator.h"
#include "support/TempEnv.h"

namespace vlx {
namespace {

std::string answerFor(const std::string& host, int port) {
    return PacFileGenerator::generatePacHttpResponse(PacFileGenerator::generatePacContent(host, port));
}

// A read of the interfaces that fails must not be kept as "no Wi-Fi" until the network
// next changes: the request after it reads again. The interfaces' kinds are read from a
// stand-in folder whose loopback interface first cannot be read, then says it is Wi-Fi;
// the network itself does not change in between.
TEST(PacAnswers, ReadsTheInterfacesAgainAfterAFailedRead) {
    test::TempEnv env;
    std::filesystem::create_directories(env.path("lo"));
    std::filesystem::create_symlink(env.path("lo/uevent"), env.path("lo/uevent"));
    auto logger = std::make_shared<test::RecordingLogger>();
    PacAnswers answers(40440, logger, env.root());

    const auto local = answers.answer(false);
    EXPECT_EQ(answers.answer(true), local) << "the local one while unread";
    EXPECT_EQ(logger->count("WiFi IP not available, serving local PAC file"), 1u);

    std::filesystem::remove(env.path("lo/uevent"));
    test::writeFile(env.path("lo/uevent"), "DEVTYPE=wlan\n");
    const auto external = answers.answer(true);
    EXPECT_NE(external, local) << "the Wi-Fi one once the interfaces can be read";
    EXPECT_EQ(*external, answerFor("127.0.0.1", 40440));
    EXPECT_EQ(answers.answer(true), external) << "a good read is kept";
}

}  // namespace
}  // namespace vlx
