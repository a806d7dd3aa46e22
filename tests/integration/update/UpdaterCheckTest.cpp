#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

#include <sys/mount.h>
#include <unistd.h>

#include "core/AppVersion.h"
#include "doubles/RecordingUpdaterCallback.h"
#include "net/CurlHttpClient.h"
#include "platform/process/PosixProcessRunner.h"
#include "platform/session/AppDirectoryBundle.h"
#include "platform/session/HandoverMarker.h"
#include "platform/session/InstanceLock.h"
#include "support/MountNamespace.h"
#include "support/TlsTestSite.h"
#include "support/UpdateArchives.h"
#include "support/UpdaterTestBed.h"
#include "update/FileHash.h"
#include "update/PrivateTempFolder.h"
#include "update/UnpackedSizeLimit.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;
using test::TestResponse;
using test::UpdaterTestBed;
using Events = std::vector<std::string>;

constexpr const char* archiveUrl = "https://downloads.vantrel.net/vlx-update-12.zip";

class UpdaterCheckTest : public ::testing::Test {
public:
    UpdaterTestBed bed;
    test::TlsTestSite site{{"updates.vantrel.net", "downloads.vantrel.net"}};
    std::shared_ptr<test::RecordingUpdaterCallback> callback =
        std::make_shared<test::RecordingUpdaterCallback>(bed.mainQueue);
    std::mutex progressMutex;
    std::vector<double> progress;
    int progressOffMainThread = 0;

    void SetUp() override {
        // The User-Agent describes the running bundle.
        platform::AppDirectoryBundle::setMain(std::make_shared<platform::AppDirectoryBundle>(bed.bundlePath));
    }
    void TearDown() override { platform::AppDirectoryBundle::setMain(nullptr); }

    Updater makeUpdater(
        std::optional<Updater::DistributionChannel> channel = Updater::DistributionChannel::directArchive()) {
        return bed.makeUpdater(
            site.client(), callback,
            [this](double value) {
                std::lock_guard lock(progressMutex);
                progress.push_back(value);
                if (!bed.mainQueue->isMainThread()) ++progressOffMainThread;
            },
            channel);
    }

    // A new log and callback for the next case of a table.
    void startAfresh() {
        bed.logger = std::make_shared<test::RecordingLogger>();
        callback = std::make_shared<test::RecordingUpdaterCallback>(bed.mainQueue);
    }

    void offer(const std::string& replyJson) { site.server().on("/getupdate", TestResponse::json(replyJson)); }
    void offerBuild12(const std::string& sum) {
        offer(R"({"targetBuild":12,"downloadUrl":")" + std::string(archiveUrl) + R"(","shasum":")" + sum + "\"}");
    }

    std::string sha256Of(const std::string& bytes) {
        std::string path = bed.env.path("hash-input");
        test::writeFile(path, bytes);
        return FileHash::sha256(path);
    }

    // A zip of a complete build 12 bundle, as bytes.
    std::string goodArchive() {
        std::string source = bed.env.path("source");
        test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
        test::zipFolder(source, bed.env.path("good.zip"));
        return test::readFile(bed.env.path("good.zip"));
    }

    std::vector<std::string> downloadRequests() {
        std::vector<std::string> paths;
        for (const auto& r : site.server().requests()) {
            if (r.path != "/getupdate") paths.push_back(r.path);
        }
        return paths;
    }

    // Folders the updater left in the temporary folder.
    std::vector<std::string> leftovers() {
        std::vector<std::string> left;
        for (const auto& name : test::folderEntries(bed.env.path("tmp"))) {
            if (name.starts_with("vlx-")) left.push_back(name);
        }
        return left;
    }

    bool waitForExit() {
        for (int i = 0; i < 200 && *bed.exits == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return *bed.exits > 0;
    }
};

TEST_F(UpdaterCheckTest, AsksTheEndpointWithTheUserAgent) {
    offer(R"({"targetBuild":11,"downloadUrl":"x","shasum":"y"})");
    makeUpdater().checkForUpdates();
    auto requests = site.server().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/getupdate");
    EXPECT_EQ(requests[0].header("Host"), "updates.vantrel.net");
    EXPECT_EQ(requests[0].header("User-Agent"), AppVersion::userAgent());
    EXPECT_NE(requests[0].header("User-Agent").find(";appBuild=11;"), std::string::npos);
}

TEST_F(UpdaterCheckTest, EveryReplyEndsInOneLogLineAndOneReport) {
    struct Case {
        const char* name;
        TestResponse reply;
        bool autoInstall;
        const char* logLine;
        Events events;
        std::int64_t latestVersion;
    } cases[] = {
        {"not found", TestResponse::text(404, "nope"), true, "Can't check updates", {"onUpdateFailed"}, 11},
        {"server error",
         TestResponse::json(R"({"targetBuild":12})", 500),
         true,
         "Can't check updates",
         {"onUpdateFailed"},
         11},
        {"not JSON", TestResponse::json("<html>"), true, "Update exception: ", {"onUpdateFailed"}, 11},
        {"bare JSON number", TestResponse::json("42"), true, "Update exception: ", {"onUpdateFailed"}, 11},
        {"JSON array", TestResponse::json(R"([{"targetBuild":12}])"), true, "Can't read json", {"onUpdateFailed"}, 11},
        {"build as a string",
         TestResponse::json(R"({"targetBuild":"12","downloadUrl":"u","shasum":"s"})"),
         true,
         "Missing required fields in update info",
         {"onUpdateFailed"},
         11},
        {"build with a fraction",
         TestResponse::json(R"({"targetBuild":12.5,"downloadUrl":"u","shasum":"s"})"),
         true,
         "Missing required fields in update info",
         {"onUpdateFailed"},
         11},
        {"no sum",
         TestResponse::json(R"({"targetBuild":12,"downloadUrl":"u"})"),
         true,
         "Missing required fields in update info",
         {"onUpdateFailed"},
         11},
        {"same build",
         TestResponse::json(R"({"targetBuild":11,"downloadUrl":"u","shasum":"s","extra":1})"),
         true,
         "Build version is up-to-date. Current: 11, target: 11",
         {"onUpToDate"},
         11},
        {"older build",
         TestResponse::json(R"({"targetBuild":10,"downloadUrl":"u","shasum":"s"})"),
         true,
         "Build version is up-to-date. Current: 11, target: 10",
         {"onUpToDate"},
         10},
        {"newer build without install",
         TestResponse::json(R"({"targetBuild":12,"downloadUrl":"u","shasum":"s"})"),
         false,
         "Update is required from v11 to v12 [directArchive]",
         {"onUpdateRequired"},
         12},
        {"newer build as a whole float",
         TestResponse::json(R"({"targetBuild":12.0,"downloadUrl":"u","shasum":"s"})"),
         false,
         "Update is required from v11 to v12 [directArchive]",
         {"onUpdateRequired"},
         12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        site.server().on("/getupdate", c.reply);
        const size_t requestsBefore = site.server().requests().size();
        auto updater = makeUpdater();

        updater.checkForUpdates(c.autoInstall);

        auto messages = bed.logger->messages();
        ASSERT_EQ(messages.size(), 1u) << ::testing::PrintToString(messages);
        EXPECT_TRUE(messages[0].starts_with(c.logLine)) << messages[0];
        EXPECT_EQ(callback->events(), c.events);
        EXPECT_EQ(updater.latestVersion(), c.latestVersion);
        EXPECT_EQ(site.server().requests().size(), requestsBefore + 1);
        // A failure keeps its reason for whoever reports it; anything else keeps none.
        const bool failed = c.events == Events{"onUpdateFailed"};
        EXPECT_EQ(updater.lastFailure(), failed ? messages[0] : std::string());
    }
}

TEST_F(UpdaterCheckTest, UnreachableServiceIsAnExceptionLine) {
    auto updater =
        bed.makeUpdater(std::make_shared<CurlHttpClient>(CurlHttpClient::Options{site.connectTo(), ""}), callback);
    updater.checkForUpdates(true);
    // The system's trust store does not know the test authority.
    ASSERT_EQ(bed.logger->messages().size(), 1u);
    EXPECT_TRUE(bed.logger->messages()[0].starts_with("Update exception: ")) << bed.logger->messages()[0];
    EXPECT_EQ(callback->events(), Events{"onUpdateFailed"});
}

TEST_F(UpdaterCheckTest, StalledReplyTimesOut) {
    auto stalled = TestResponse::json(R"({"targetBuild":12,"downloadUrl":"u","shasum":"s"})");
    stalled.stallAfter = 5;
    site.server().on("/getupdate", stalled);
    bed.requestTimeout = std::chrono::seconds(1);
    auto updater = bed.makeUpdater(site.client(), callback);

    updater.checkForUpdates(true);

    EXPECT_EQ(bed.logger->messages(), std::vector<std::string>{"Update request timed out."});
    EXPECT_EQ(callback->events(), Events{"onUpdateFailed"});
}

TEST_F(UpdaterCheckTest, ATricklingServiceEndsTheCheckOrTheDownload) {
    std::string archive = goodArchive();
    struct Case {
        const char* name;
        std::function<void(UpdaterCheckTest&)> serve;
        std::string logLine;
    } cases[] = {
        {"update check",
         [](UpdaterCheckTest& t) {
             auto reply = TestResponse::json(R"({"targetBuild":12,"downloadUrl":"u","shasum":"s"})");
             reply.trickle = std::chrono::milliseconds(200);
             t.site.server().on("/getupdate", reply);
         },
         "Update request timed out."},
        // Faster than the pace limit, but the reply would take long: the check is bounded
        // as a whole, since start-up waits for it.
        {"update check arriving steadily but long",
         [](UpdaterCheckTest& t) {
             auto reply = TestResponse::json(R"({"targetBuild":12,"downloadUrl":"u","shasum":"s"})" +
                                             std::string(80 * 1024, ' '));
             reply.trickle = std::chrono::milliseconds(100);
             reply.trickleBytes = 400;
             t.site.server().on("/getupdate", reply);
         },
         "Update request timed out."},
        {"archive",
         [&archive](UpdaterCheckTest& t) {
             t.offerBuild12(t.sha256Of(archive));
             auto slow = TestResponse::text(200, archive, "application/zip");
             slow.trickle = std::chrono::milliseconds(50);
             t.site.server().on("/vlx-update-12.zip", slow);
         },
         "Download failed: Operation too slow."},
    };
    bed.lowSpeedTime = std::chrono::seconds(1);
    bed.requestTimeout = std::chrono::seconds(3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        c.serve(*this);
        makeUpdater().checkForUpdates(true);
        EXPECT_TRUE(bed.logger->contains(c.logLine)) << ::testing::PrintToString(bed.logger->messages());
        EXPECT_EQ(callback->events().back(), "onUpdateFailed");
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
        EXPECT_EQ(bed.installedBuild(), 11);
    }
}

TEST_F(UpdaterCheckTest, AnArchiveAnnouncedPastTheLimitIsRefusedBeforeItsBody) {
    auto huge = TestResponse::text(200, "PK", "application/zip");
    huge.headers.emplace_back("Content-Length", "53687091200");  // 50 GB
    offerBuild12(std::string(64, '0'));
    site.server().on("/vlx-update-12.zip", huge);
    std::uint64_t mostReceived = 0;
    auto updater = bed.makeUpdater(site.client(), callback, [&](double) { mostReceived = 1; });

    updater.checkForUpdates(true);

    // The cap is the archive limit or the folder's free space, whichever is less; which of
    // them this machine's temporary folder gives decides the words.
    const auto freeBytes = UnpackedSizeLimit::freeBytes(bed.env.path("tmp"));
    ASSERT_TRUE(freeBytes.has_value());
    EXPECT_TRUE(bed.logger->contains(*freeBytes < Updater::maxArchiveBytes
                                         ? "Download failed: No space left on device: the archive does not fit in the "
                                         : "Download failed: the response is larger than "))
        << ::testing::PrintToString(bed.logger->messages());
    EXPECT_EQ(mostReceived, 0u);
    EXPECT_EQ(callback->events(), (Events{"onUpdateRequired", "onUpdateFailed"}));
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
}

TEST_F(UpdaterCheckTest, StoreCopyOnlyReportsTheStorePage) {
    test::writeFile(bed.bundlePath + "/Contents/_StoreReceipt/receipt", "");
    test::writeFile(bed.bundlePath + "/Contents/Info.json", R"({"CFBundleVersion":"11","AppStoreProductID":"987"})");
    offerBuild12("s");

    makeUpdater(std::nullopt).checkForUpdates(true);

    EXPECT_EQ(bed.logger->messages(), std::vector<std::string>{"Update is required from v11 to v12 [appStore]"});
    EXPECT_EQ(callback->events(),
              (Events{"onUpdateRequired", "onAppStoreUpdateAvailable(appstore://apps.store.vantrel.net/app/id987)"}));
    EXPECT_TRUE(downloadRequests().empty());
    bed.mainQueue->drain();
    EXPECT_TRUE(bed.workspace->opened().empty());
}

TEST_F(UpdaterCheckTest, StoreDownloadOpensTheStorePageOrSaysItHasNone) {
    struct Case {
        std::optional<std::string> page;
        std::vector<std::string> log;
        Events events;
        std::vector<std::string> opened;
    } cases[] = {
        {"appstore://apps.store.vantrel.net/app/id5",
         {"App Store build detected; opening App Store for update"},
         {"onAppStoreUpdateAvailable(appstore://apps.store.vantrel.net/app/id5)"},
         {"appstore://apps.store.vantrel.net/app/id5"}},
        {std::nullopt,
         {"App Store build detected; opening App Store for update", "App Store URL is missing; cannot open store page"},
         {"onAppStoreUpdateAvailable(none)", "onUpdateFailed"},
         {}},
    };
    for (const auto& c : cases) {
        UpdaterTestBed bed;
        auto callback = std::make_shared<test::RecordingUpdaterCallback>(bed.mainQueue);
        auto updater = bed.makeUpdater(nullptr, callback, nullptr, Updater::DistributionChannel::appStore(c.page));
        std::string destination = bed.env.path("tmp/vlx-update-12.zip");
        updater.downloadUpdate(destination);
        bed.mainQueue->drain();
        EXPECT_EQ(bed.logger->messages(), c.log);
        EXPECT_EQ(callback->events(), c.events);
        EXPECT_EQ(bed.workspace->opened(), c.opened);
        EXPECT_FALSE(fs::exists(destination));
    }
}

TEST_F(UpdaterCheckTest, ReportsProgressPerFullChunkOnTheMainThread) {
    // Not an archive: only the download and its reports matter here.
    std::string body(131072, 'x');
    offerBuild12(sha256Of(body));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, body, "application/zip"));

    makeUpdater().checkForUpdates(true);

    EXPECT_EQ(progress, (std::vector<double>{0.5, 1.0, 1.0}));
    EXPECT_EQ(progressOffMainThread, 0);
    Events events = callback->events();
    ASSERT_GE(events.size(), 5u);
    EXPECT_EQ(Events(events.begin(), events.begin() + 5),
              (Events{"onUpdateRequired", "onDownloadProgress(65536,131072)", "onDownloadProgress(131072,131072)",
                      "onDownloadFinished", "onUpdateFailed"}));
    EXPECT_EQ(callback->offMainThread(), 0);
    EXPECT_TRUE(bed.logger->contains("Downloading update from https://downloads.vantrel.net/vlx-update-12.zip..."));
    EXPECT_TRUE(bed.logger->contains("Update downloaded successfully"));
    EXPECT_TRUE(bed.logger->contains("Checksum verified. Installing update..."));
    auto requests = site.server().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("User-Agent"), AppVersion::userAgent());
}

TEST_F(UpdaterCheckTest, FailingProgressSinkIsLoggedWithItsMessageAndTheDownloadGoesOn) {
    std::string body(131072, 'x');
    offerBuild12(sha256Of(body));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, body, "application/zip"));
    int reports = 0;
    auto updater = bed.makeUpdater(site.client(), callback, [&reports](double) {
        ++reports;
        throw std::runtime_error("sink\nbroke");
    });

    updater.checkForUpdates(true);

    // Two chunk reports and the final one, each failing on its own.
    EXPECT_EQ(reports, 3);
    auto messages = bed.logger->messages();
    EXPECT_EQ(std::count(messages.begin(), messages.end(), "Download progress report failed: sink\\nbroke"), 3)
        << ::testing::PrintToString(messages);
    EXPECT_TRUE(bed.logger->contains("Checksum verified. Installing update..."));
}

TEST_F(UpdaterCheckTest, SmallArchiveGetsOnlyTheFinalProgress) {
    std::string body(1000, 'x');
    offerBuild12(sha256Of(body));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, body, "application/zip"));
    makeUpdater().checkForUpdates(true);
    EXPECT_EQ(progress, (std::vector<double>{1.0}));
}

TEST_F(UpdaterCheckTest, FailedDownloadsLeaveTheInstallationAndNoFilesBehind) {
    struct Case {
        const char* name;
        std::function<void(UpdaterCheckTest&)> serve;
        std::string logLine;
    } cases[] = {
        {"wrong checksum",
         [](UpdaterCheckTest& t) {
             t.offerBuild12(std::string(64, '0'));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, t.goodArchive(), "application/zip"));
         },
         "Wrong SHA256 checksum, got "},
        {"error page instead of the archive", [](UpdaterCheckTest& t) { t.offerBuild12(t.sha256Of(t.goodArchive())); },
         "Wrong SHA256 checksum, got "},
        {"truncated archive",
         [](UpdaterCheckTest& t) {
             std::string archive = t.goodArchive();
             t.offerBuild12(t.sha256Of(archive));
             auto cut = TestResponse::text(200, archive, "application/zip");
             cut.truncateAfter = archive.size() / 2;
             t.site.server().on("/vlx-update-12.zip", cut);
         },
         "Download failed: "},
        {"archive without a bundle",
         [](UpdaterCheckTest& t) {
             test::writeFile(t.bed.env.path("nobundle/readme.txt"), "hello");
             test::zipFolder(t.bed.env.path("nobundle"), t.bed.env.path("nobundle.zip"));
             std::string archive = test::readFile(t.bed.env.path("nobundle.zip"));
             t.offerBuild12(t.sha256Of(archive));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));
         },
         "Install failed: No .app bundle found in archive"},
        {"archive with an entry that escapes",
         [](UpdaterCheckTest& t) {
             test::writeBundle(t.bed.env.path("evil/inner/vantrel.app"), 12, test::markerExecutable(12));
             test::writeFile(t.bed.env.path("evil/escaped"), "x");
             test::zipFolder(t.bed.env.path("evil/inner"), t.bed.env.path("evil.zip"), {".", "../escaped"});
             std::string archive = test::readFile(t.bed.env.path("evil.zip"));
             t.offerBuild12(t.sha256Of(archive));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));
         },
         "Install failed: Unsafe archive entry (parent folder reference): ../escaped"},
        {"file that is not a zip",
         [](UpdaterCheckTest& t) {
             t.offerBuild12(t.sha256Of("just text"));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, "just text", "application/zip"));
         },
         "Install failed: The archive is not a zip file"},
        {"archive with a corrupted member whose sum matches",
         [](UpdaterCheckTest& t) {
             // unzip ends with status 2 on a bad CRC, the same number as the build-folder refusal.
             std::string source = t.bed.env.path("crc");
             test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
             test::writeFile(source + "/vantrel.app/Contents/Resources/tag", "Xq7#Lm2!");  // stored, not deflated
             test::zipFolder(source, t.bed.env.path("crc.zip"));
             test::replaceBytes(t.bed.env.path("crc.zip"), "Xq7#Lm2!", "Xq7#Lm2?");
             std::string archive = test::readFile(t.bed.env.path("crc.zip"));
             t.offerBuild12(t.sha256Of(archive));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));
         },
         "Install failed: "},
        {"archive that claims to unpack to 3 GiB",
         [](UpdaterCheckTest& t) {
             std::string source = t.bed.env.path("bomb");
             test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
             test::writeFile(source + "/vantrel.app/Contents/Resources/tag", "Xq7#Lm2!");
             test::zipFolder(source, t.bed.env.path("bomb.zip"));
             test::setListedSize(t.bed.env.path("bomb.zip"), "/tag", 3u << 30);
             std::string archive = test::readFile(t.bed.env.path("bomb.zip"));
             t.offerBuild12(t.sha256Of(archive));
             t.site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));
         },
         // 3 GiB (3221225472) and the few hundred bytes of the bundle's other files.
         "Install failed: The archive unpacks to 3221226"},
        {"address that is no web address",
         [](UpdaterCheckTest& t) { t.offer(R"({"targetBuild":12,"downloadUrl":"file:///etc/passwd","shasum":"s"})"); },
         "Download failed: not an http(s) address: file:///etc/passwd"},
        {"address with an account and a signature",
         [](UpdaterCheckTest& t) {
             t.offer(R"({"targetBuild":12,"downloadUrl":"ftp://vlx:Pw-Zq9k@downloads.example/u.zip?sig=Kx8mQv2",)"
                     R"("shasum":"s"})");
         },
         "Download failed: not an http(s) address: ftp://downloads.example/u.zip?<redacted>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        site.server().on("/vlx-update-12.zip", TestResponse::text(404, "<html>Not Found</html>", "text/html"));
        c.serve(*this);

        makeUpdater().checkForUpdates(true);

        EXPECT_TRUE(bed.logger->contains(c.logLine)) << ::testing::PrintToString(bed.logger->messages());
        EXPECT_FALSE(bed.logger->contains("Pw-Zq9k")) << "an account in the address is never logged";
        auto events = callback->events();
        EXPECT_TRUE(!events.empty() && events.back() == "onUpdateFailed") << ::testing::PrintToString(events);
        EXPECT_EQ(bed.installedBuild(), 11);
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_TRUE(bed.runner->launches().empty());
        EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
        EXPECT_EQ(*bed.exits, 0);
    }
}

TEST_F(UpdaterCheckTest, EndingTheApplicationDuringADownloadLeavesNothingBehind) {
    // A server of its own, so that the stalled connection can be dropped once the test is done.
    auto slow =
        std::make_unique<test::TlsTestSite>(std::vector<std::string>{"updates.vantrel.net", "downloads.vantrel.net"});
    const std::string archive(4 << 20, 'a');
    slow->server().on("/getupdate",
                      TestResponse::json(R"({"targetBuild":12,"downloadUrl":")" + std::string(archiveUrl) +
                                         R"(","shasum":")" + std::string(64, '0') + "\"}"));
    auto stalled = TestResponse::text(200, archive, "application/zip");
    stalled.stallAfter = 256 * 1024;
    slow->server().on("/vlx-update-12.zip", stalled);

    auto updater = bed.makeUpdater(slow->client(), callback);
    std::thread check([&] { updater.checkForUpdates(true); });
    // The partial archive is on disk in its work folder.
    bool downloading = false;
    for (int i = 0; i < 600 && !downloading; ++i) {
        for (const auto& name : leftovers()) {
            std::error_code ec;
            downloading |= fs::file_size(bed.env.path("tmp/" + name + "/vlx-update-12.zip"), ec) >= 128 * 1024;
        }
        if (!downloading) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(downloading);

    PrivateTempFolder::removeAllHeld();  // what the application does as it ends
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());

    slow.reset();  // the download fails now; the worker finds nothing left to remove
    check.join();
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());
    EXPECT_TRUE(bed.logger->contains("Download failed: ")) << ::testing::PrintToString(bed.logger->messages());
}

TEST_F(UpdaterCheckTest, VerifiedArchiveIsStagedTheScriptStartedAndTheApplicationEnded) {
    std::string archive = goodArchive();
    offerBuild12(sha256Of(archive));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));

    makeUpdater().checkForUpdates(true);

    EXPECT_TRUE(bed.logger->contains("Update installed successfully. Restarting..."));
    EXPECT_EQ(callback->events(), (Events{"onUpdateRequired", "onDownloadFinished", "onUpdateInstalled"}));
    ASSERT_TRUE(waitForExit());
    auto launches = bed.runner->launches();
    ASSERT_EQ(launches.size(), 1u);
    // The private work folder now belongs to the script, which removes it.
    std::string work = launches[0].arguments[6];
    EXPECT_EQ(leftovers(), std::vector<std::string>{fs::path(work).filename().string()});
    EXPECT_EQ(fs::status(work).permissions() & fs::perms::all, fs::perms::owner_all);

    // What the script does once this process has ended.
    auto args = launches[0].arguments;
    args[1] = "0";  // no such process: it has ended
    EXPECT_EQ(platform::PosixProcessRunner().run("/bin/bash", args).exitCode, 0);
    EXPECT_TRUE(test::waitForFile(bed.markerDir + "/started-12"));
    EXPECT_EQ(bed.installedBuild(), 12);
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(UpdaterCheckTest, AnUpdatedCopyThatWasConnectedLeavesWordAndTheNewBuildReadsIt) {
    // Connected by hand (start-up connect off): the copy that quits for the update says so
    // beside the lock, as after the install script, and the build started next reads it.
    const std::string handover = bed.env.path("runtime/com.vantrel.app.handover");
    std::string source = bed.env.path("source");
    test::writeBundle(source + "/vantrel.app", 12,
                      "#!/bin/bash\ncp \"${XDG_RUNTIME_DIR}/com.vantrel.app.handover\" \"$VLX_TEST_MARKER_DIR/word\"\n" +
                          test::markerExecutable(12).substr(std::string("#!/bin/bash\n").size()));
    test::zipFolder(source, bed.env.path("good.zip"));
    const std::string archive = test::readFile(bed.env.path("good.zip"));
    offerBuild12(sha256Of(archive));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));

    makeUpdater().checkForUpdates(true);
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(test::readFile(handover), std::to_string(::getpid()) + "\n");
    // What the application does as it quits while connected.
    ASSERT_TRUE(platform::HandoverMarker(handover).recordConnectedIfAsked(::getpid()));

    auto args = bed.runner->launches().at(0).arguments;
    args[1] = "0";  // it has ended
    EXPECT_EQ(platform::PosixProcessRunner().run("/bin/bash", args).exitCode, 0);
    ASSERT_TRUE(test::waitForFile(bed.markerDir + "/started-12"));
    EXPECT_EQ(test::readFile(bed.markerDir + "/word"), "connected\n");
}

// A small file system mounted over a folder while the object lives.
class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, const char* size) : folder_(folder) {
        // In a mount namespace of the test's own, so that not even a crash leaves it mounted.
        std::string reason;
        if (!test::enterOwnMountNamespace(reason)) return;
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::string folder_;
    bool mounted_ = false;
};

TEST_F(UpdaterCheckTest, AFullDiskIsReportedAsSuch) {
    struct Case {
        const char* name;
        std::function<std::string(UpdaterCheckTest&)> archive;
        std::string logLine;
    } cases[] = {
        {"archive larger than the free space",
         [](UpdaterCheckTest& t) {
             std::string source = t.bed.env.path("large");
             test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
             std::string noise(2 << 20, '\0');
             std::mt19937 random(7);
             for (auto& byte : noise) byte = static_cast<char>(random());
             test::writeFile(source + "/vantrel.app/Contents/Resources/noise", noise);
             test::zipFolder(source, t.bed.env.path("large.zip"));
             return test::readFile(t.bed.env.path("large.zip"));
         },
         "Download failed: No space left on device: the archive does not fit in the "},
        {"archive that unpacks past the free space though its listing says less",
         [](UpdaterCheckTest& t) {
             std::string source = t.bed.env.path("zeros");
             test::writeBundle(source + "/vantrel.app", 12, test::markerExecutable(12));
             test::writeFile(source + "/vantrel.app/Contents/Resources/zeros", std::string(3 << 20, '\0'));
             test::zipFolder(source, t.bed.env.path("zeros.zip"));
             test::setListedSize(t.bed.env.path("zeros.zip"), "/zeros", 1000);
             return test::readFile(t.bed.env.path("zeros.zip"));
         },
         "Install failed: No space left on device"},
    };
    // The downloads and what is unpacked from them go to the temporary folder.
    const std::string smallFolder = bed.env.path("small");
    fs::create_directories(smallFolder);
    SmallFileSystem small(smallFolder, "1m");
    if (!small.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root): " << std::strerror(errno);
    bed.env.set("TMPDIR", smallFolder);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        const std::string archive = c.archive(*this);
        offerBuild12(sha256Of(archive));
        site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));

        makeUpdater().checkForUpdates(true);

        EXPECT_TRUE(bed.logger->contains(c.logLine)) << ::testing::PrintToString(bed.logger->messages());
        EXPECT_EQ(callback->events().back(), "onUpdateFailed");
        EXPECT_EQ(bed.installedBuild(), 11);
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_TRUE(test::folderEntries(smallFolder).empty()) << ::testing::PrintToString(test::folderEntries(smallFolder));
    }
}

TEST_F(UpdaterCheckTest, AChecksumInUpperCaseIsTheSameChecksum) {
    std::string archive = goodArchive();
    std::string sum = sha256Of(archive);
    for (auto& ch : sum) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    offerBuild12(sum);
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));

    makeUpdater().checkForUpdates(true);

    EXPECT_TRUE(bed.logger->contains("Checksum verified. Installing update..."))
        << ::testing::PrintToString(bed.logger->messages());
    EXPECT_EQ(bed.runner->launches().size(), 1u);
    EXPECT_TRUE(waitForExit());
}

TEST_F(UpdaterCheckTest, ABuildThatDidNotStartIsTakenBackReportedOnceAndNotInstalledAgain) {
    // A build 12 whose program ends at once, as one built against a missing library does.
    std::string source = bed.env.path("source");
    test::writeBundle(source + "/vantrel.app", 12, "#!/bin/bash\nexit 127\n");
    test::zipFolder(source, bed.env.path("broken.zip"));
    std::string archive = test::readFile(bed.env.path("broken.zip"));
    offerBuild12(sha256Of(archive));
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));

    makeUpdater().checkForUpdates(true);
    ASSERT_TRUE(waitForExit());
    auto launches = bed.runner->launches();
    ASSERT_EQ(launches.size(), 1u);
    auto args = launches[0].arguments;
    args[1] = "0";  // the running build has ended
    EXPECT_EQ(platform::PosixProcessRunner().run("/bin/bash", args).exitCode, 0);

    // The previous build is back in place and running; nothing else is left.
    ASSERT_TRUE(test::waitForFile(bed.markerDir + "/started-11"));
    EXPECT_EQ(bed.installedBuild(), 11);
    EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
    EXPECT_TRUE(leftovers().empty()) << ::testing::PrintToString(leftovers());

    // The restarted build says so once, and leaves build 12 alone for the rest of its run
    // and in later runs (a new login), which know of it only from the data folder.
    const std::string takenBack = "Update failed: build 12 did not start, so build 11 was put back";
    constexpr auto notStarted = FailedUpdateNote::Cause::notStarted;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        startAfresh();
        if (round == 2) bed.newRun();
        *bed.exits = 0;
        auto updater = makeUpdater();
        updater.checkForUpdates(true);
        EXPECT_EQ(updater.takenBack(),
                  round == 0 ? std::optional(FailedUpdateNote::TakenBack{12, notStarted}) : std::nullopt);
        EXPECT_EQ(bed.logger->contains(takenBack), round == 0) << ::testing::PrintToString(bed.logger->messages());
        EXPECT_TRUE(bed.logger->contains("Build 12 is not installed again: it did not start when it was installed"));
        EXPECT_EQ(updater.refusedOffer(), std::optional(FailedUpdateNote::TakenBack{12, notStarted}));
        EXPECT_EQ(callback->events(), Events{"onUpdateFailed"});
        EXPECT_EQ(bed.runner->launches().size(), 1u);
        EXPECT_EQ(*bed.exits, 0);
    }
    EXPECT_EQ(downloadRequests().size(), 1u);

    // A higher build is installed, and the refusal is over.
    test::writeBundle(source + "/vantrel.app", 13, test::markerExecutable(13));
    fs::remove(bed.env.path("broken.zip"));
    test::zipFolder(source, bed.env.path("broken.zip"));
    archive = test::readFile(bed.env.path("broken.zip"));
    offer(R"({"targetBuild":13,"downloadUrl":")" + std::string(archiveUrl) + R"(","shasum":")" + sha256Of(archive) +
          "\"}");
    site.server().on("/vlx-update-12.zip", TestResponse::text(200, archive, "application/zip"));
    startAfresh();
    bed.newRun();
    auto updater = makeUpdater();
    updater.checkForUpdates(true);
    EXPECT_FALSE(updater.refusedOffer());
    ASSERT_TRUE(waitForExit());
    EXPECT_EQ(bed.runner->launches().size(), 2u);
    EXPECT_EQ(downloadRequests().size(), 2u);
    EXPECT_FALSE(fs::exists(FailedUpdateNote::refusalPath()));
}

TEST_F(UpdaterCheckTest, OnlyTheExactBuildTakenBackIsRefused) {
    // Build 11 runs; build 13 was taken back in an earlier run.
    struct Row {
        int offered;
        bool refused;
        bool refusalStays;
    } rows[] = {
        {12, false, true},  // never tried: offered like any other
        {13, true, true},
        {14, false, false},  // a higher build ends the refusal
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.offered);
        startAfresh();
        fs::create_directories(fs::path(FailedUpdateNote::refusalPath()).parent_path());
        test::writeFile(FailedUpdateNote::refusalPath(), "13\n");
        bed.newRun();
        offer(R"({"targetBuild":)" + std::to_string(row.offered) + R"(,"downloadUrl":")" + archiveUrl +
              R"(","shasum":"00"})");
        auto updater = makeUpdater();
        updater.checkForUpdates();
        EXPECT_EQ(updater.refusedOffer().has_value(), row.refused);
        EXPECT_EQ(callback->events(), Events{row.refused ? "onUpdateFailed" : "onUpdateRequired"});
        EXPECT_EQ(fs::exists(FailedUpdateNote::refusalPath()), row.refusalStays);
    }
}

TEST_F(UpdaterCheckTest, ABuildTakenBackIsNamedWithWhatItDidNowAndInLaterRuns) {
    using Cause = FailedUpdateNote::Cause;
    struct Row {
        const char* note;  // as the updater script or the launcher leaves it
        Cause cause;
        std::string words;
    } rows[] = {
        // An older script's note has no second line.
        {"12\n", Cause::notStarted, "did not start"},
        {"12\nnot-started\n", Cause::notStarted, "did not start"},
        {"12\ncrashed\n", Cause::crashed, "crashed in its first minute"},
        {"12\nfrozen\n", Cause::frozen, "stopped answering in its first minute"},
    };
    const std::string notePath =
        FailedUpdateNote::pathFor(platform::InstanceLock::pathFor(platform::AppDirectoryBundle(bed.bundlePath)));
    offer(R"({"targetBuild":12,"downloadUrl":")" + std::string(archiveUrl) + R"(","shasum":"00"})");
    for (const auto& row : rows) {
        SCOPED_TRACE(row.note);
        fs::remove(FailedUpdateNote::refusalPath());
        test::writeFile(notePath, row.note);
        const std::string refusedLine = "Build 12 is not installed again: it " + row.words + " when it was installed";
        for (int run = 0; run < 2; ++run) {
            SCOPED_TRACE(run);
            // The second run knows of it only from the refusal kept in the data folder.
            startAfresh();
            bed.newRun();
            auto updater = makeUpdater();
            updater.checkForUpdates(true);
            const auto expected = FailedUpdateNote::TakenBack{12, row.cause};
            EXPECT_EQ(updater.takenBack(), run == 0 ? std::optional(expected) : std::nullopt);
            EXPECT_EQ(bed.logger->contains("Update failed: build 12 " + row.words + ", so build 11 was put back"),
                      run == 0)
                << ::testing::PrintToString(bed.logger->messages());
            EXPECT_TRUE(bed.logger->contains(refusedLine)) << ::testing::PrintToString(bed.logger->messages());
            EXPECT_EQ(updater.refusedOffer(), std::optional(expected));
            EXPECT_FALSE(fs::exists(notePath));
        }
    }
    EXPECT_TRUE(downloadRequests().empty());
}

}  // namespace
}  // namespace vlx
