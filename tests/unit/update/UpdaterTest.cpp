/*
 * Tests the updater's local parts. FileHash gives lower-case SHA-256 hex and throws VlxException
 * for a missing file. DistributionChannel is resolved from a bundle's store receipt and product
 * id, unless a channel is passed in. A fresh Updater reports its own build with nothing offered,
 * and the updater script takes every path only as a quoted argument.
 */
#include <gtest/gtest.h>

#include "core/Error.h"
#include "doubles/RecordingLogger.h"
#include "doubles/StaticLocalizer.h"
#include "platform/session/AppDirectoryBundle.h"
#include "support/TempEnv.h"
#include "update/FileHash.h"
#include "update/Updater.h"
#include "update/UpdaterScript.h"

namespace vlx {
namespace {

using platform::AppDirectoryBundle;

// Each updater gets a bundle folder inside the temporary environment and null for its other
// dependencies; a test writes Info.json and the receipt before calling makeUpdater.
class UpdaterTest : public ::testing::Test {
protected:
    test::TempEnv env;
    std::shared_ptr<test::RecordingLogger> logger = std::make_shared<test::RecordingLogger>();
    std::string bundlePath = env.path("apps/vantrel.app");

    Updater makeUpdater(std::optional<Updater::DistributionChannel> channel = std::nullopt) {
        Updater::Platform platform;
        platform.appBundle = std::make_shared<AppDirectoryBundle>(bundlePath);
        return Updater(logger, nullptr, channel, nullptr, platform);
    }
};

TEST_F(UpdaterTest, FileHashIsLowerCaseHexOfSha256) {
    struct Case {
        std::string content;
        const char* sha256;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        // Holds digest bytes below 16, which must keep their leading zero.
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        // Longer than one read, and not a multiple of it.
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    // Every case rewrites the same file, so each hash is computed from that case's content alone.
    for (const auto& c : cases) {
        std::string path = env.path("archive.zip");
        test::writeFile(path, c.content);
        EXPECT_EQ(FileHash::sha256(path), c.sha256) << c.content.size() << " bytes";
    }
}

TEST_F(UpdaterTest, FileHashOfMissingFileThrows) {
    EXPECT_THROW(FileHash::sha256(env.path("missing.zip")), VlxException);
}

// No receipt gives directArchive, and a receipt gives appStore. An appStoreURL exists only for the
// string id "123", which gives ".../id123". A missing, empty, numeric, or space-and-slash id gives
// none.
TEST_F(UpdaterTest, ChannelFollowsTheStoreReceiptAndProductId) {
    struct Case {
        bool receipt;
        const char* info;
        const char* channel;
        std::optional<std::string> url;
    } cases[] = {
        {false, R"({"CFBundleVersion":"11","AppStoreProductID":"123"})", "directArchive", std::nullopt},
        {true, R"({"CFBundleVersion":"11","AppStoreProductID":"123"})", "appStore",
         "appstore://apps.store.vantrel.net/app/id123"},
        {true, R"({"CFBundleVersion":"11"})", "appStore", std::nullopt},
        {true, R"({"CFBundleVersion":"11","AppStoreProductID":""})", "appStore", std::nullopt},
        {true, R"({"CFBundleVersion":"11","AppStoreProductID":123})", "appStore", std::nullopt},
        // Not an address once put into the path.
        {true, R"({"CFBundleVersion":"11","AppStoreProductID":"12 3/../x"})", "appStore", std::nullopt},
    };
    for (const auto& c : cases) {
        // The bundle is wiped each time so that no receipt from an earlier case carries over.
        std::filesystem::remove_all(bundlePath);
        test::writeFile(bundlePath + "/Contents/Info.json", c.info);
        if (c.receipt) test::writeFile(bundlePath + "/Contents/_StoreReceipt/receipt", "");
        auto channel = Updater::DistributionChannel::resolve(AppDirectoryBundle(bundlePath));
        EXPECT_EQ(channel.description(), c.channel) << c.info << " receipt " << c.receipt;
        EXPECT_EQ(channel.appStoreURL(), c.url) << c.info;
        // An updater given no channel resolves its own copy's.
        EXPECT_EQ(makeUpdater().distributionChannelDescription(), c.channel) << c.info << " receipt " << c.receipt;
    }
}

TEST_F(UpdaterTest, GivenChannelWinsOverTheReceipt) {
    test::writeFile(bundlePath + "/Contents/Info.json", R"({"CFBundleVersion":"11"})");
    test::writeFile(bundlePath + "/Contents/_StoreReceipt/receipt", "");
    // The receipt alone would resolve to appStore, so the answer shows the given channel was used
    // instead.
    auto updater = makeUpdater(Updater::DistributionChannel::directArchive());
    EXPECT_EQ(updater.distributionChannelDescription(), "directArchive");
}

TEST_F(UpdaterTest, StartsFromTheRunningBuildWithNothingOffered) {
    test::writeFile(bundlePath + "/Contents/Info.json", R"({"CFBundleVersion":"57"})");
    auto updater = makeUpdater();
    EXPECT_EQ(updater.currentBuildNumber(), 57);
    // With nothing fetched, latestVersion equals the running build, 57, and the address and hash
    // are empty.
    EXPECT_EQ(updater.latestVersion(), 57);
    EXPECT_EQ(updater.downloadUrl(), "");
    EXPECT_EQ(updater.expectedHash(), "");
    const std::string& endpoint = Updater::updateEndpoint();
    EXPECT_TRUE(endpoint.starts_with("https://") && endpoint.ends_with("/getupdate")) << endpoint;
    EXPECT_EQ(endpoint.find('/', 8), endpoint.size() - 10) << "a host, then the path, no query";
}

TEST(UpdaterScript, CarriesNoPathAndTakesEveryPathAsQuotedArgument) {
    const std::string& script = UpdaterScript::text();
    EXPECT_TRUE(script.starts_with("#!/bin/bash\n"));
    // Each argument is read once, quoted, into a variable; every later use is quoted too.
    EXPECT_NE(script.find(R"(pid="$1" current="$2" staged="$3" target="$4" aside="$5" work="$6")"), std::string::npos);
    // The script's arguments are read into quoted variables; argument 10 and above need braces in
    // bash.
    EXPECT_NE(script.find(R"(note="$8" build="$9" patience="${10}" renameat2="${11}" proof="${12}" settle="${13}")"),
              std::string::npos);
    for (const char* name :
         {"$current", "$staged", "$target", "$aside", "$work", "$installed", "$note", "$proof", "$trial", "$beat"}) {
        for (size_t at = script.find(name); at != std::string::npos; at = script.find(name, at + 1)) {
            // Each occurrence of these variables must follow a double quote, so no path can be
            // split on spaces or expanded as a pattern.
            EXPECT_EQ(script[at - 1], '"') << name << " unquoted at " << at;
        }
    }
    // Waits on the old process instead of a fixed pause before touching anything.
    EXPECT_EQ(script.find("sleep 1\n"), std::string::npos);
    // The wait on the old process must come before the first mv -T, which starts moving the
    // bundles.
    EXPECT_LT(script.find("while old_runs; do"), script.find("mv -T"));
}

}  // namespace
}  // namespace vlx
