/*
 * Runs the installed program through a whole update against a local update service over TLS, and
 * checks the result on disk and in the program's log. Each test writes build 11 with the driver as
 * its executable, serves an update description and an archive through offer, then starts the
 * bundle's program as a child process. Its arguments route both host names to the local site and
 * name the certificate authority to trust. Success is seen through the started-12 marker that
 * build 12 writes in the marker folder. Refusals are seen through exit status 2, a log line and an
 * unchanged installation. All fields share one temporary environment, so tests clear logs, markers
 * and archives themselves between cases.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <unistd.h>

#include "support/ChildProcess.h"
#include "support/TempEnv.h"
#include "support/TlsTestSite.h"
#include "support/UpdateArchives.h"
#include "update/FileHash.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;
using test::TestResponse;

// The build written by install(); installedBuildNow() and expectBuild11Untouched() compare against
// it.
constexpr int installedBuild = 11;
// The build named in the served update description and written into every good archive.
constexpr int offeredBuild = 12;

// A real installation of vantrel.app (build 11) whose program runs the real update check
// against a local update service over TLS, and the archive of build 12 that the service offers.
class UpdaterEndToEndTest : public ::testing::Test {
public:
    test::TempEnv env;
    // One local site answers for both host names, so the description and the download come from
    // the same test server.
    test::TlsTestSite site{{"updates.vantrel.net", "downloads.vantrel.net"}};
    std::string installFolder = env.path("Applications");
    std::string markerDir = env.path("markers");
    std::string logFile = env.path("data/vantrel/logs/vantrel.log");
    std::string tempFolder = env.path("tmp");

    void SetUp() override {
        fs::create_directories(markerDir);
        // Programs started later are given the marker folder through this variable; the folder
        // must exist first, hence the create_directories above.
        env.set("VLX_TEST_MARKER_DIR", markerDir);
    }

    std::string bundle() const { return installFolder + "/vantrel.app"; }

    // Installs build 11 with the driver program as its executable.
    void install() {
        test::writeBundle(bundle(), installedBuild, "");
        // Puts the driver in place of the bundle's executable, so running the installed bundle
        // performs the real update check. overwrite_existing replaces whatever writeBundle left at
        // that path.
        fs::copy_file(VLX_UPDATE_DRIVER, bundle() + "/Contents/bin/vantrel", fs::copy_options::overwrite_existing);
    }

    // The archive's bytes, made from a folder the function fills.
    std::string archiveOf(const std::function<void(const std::string&)>& fill) {
        std::string source = env.path("source");
        // Removing the previous source folder and zip keeps files from an earlier call out of this
        // archive.
        fs::remove_all(source);
        fs::remove(env.path("offer.zip"));
        fill(source);
        test::zipFolder(source, env.path("offer.zip"));
        return test::readFile(env.path("offer.zip"));
    }
    std::string goodArchive() {
        return archiveOf([](const std::string& source) {
            test::writeBundle(source + "/vantrel.app", offeredBuild, test::markerExecutable(offeredBuild));
        });
    }

    // FileHash works on paths, so the bytes are written to a file first and hashed from there.
    std::string sha256Of(const std::string& bytes) {
        test::writeFile(env.path("hash-input"), bytes);
        return FileHash::sha256(env.path("hash-input"));
    }

    // The sum is spliced into the JSON as given, which lets a case offer a checksum that does not
    // match the archive. The download URL points at the second host, whose path is answered with
    // the archive response.
    void offer(const std::string& sum, TestResponse archive) {
        site.server().on("/getupdate",
                         TestResponse::json(R"({"targetBuild":12,"downloadUrl":)"
                                            R"("https://downloads.vantrel.net/vlx-update-12.zip","shasum":")" +
                                            sum + "\"}"));
        site.server().on("/vlx-update-12.zip", std::move(archive));
    }

    // Each connect-to entry from the site becomes its own flag pair. The authority is caFile when
    // a test has set it, otherwise the site's own certificate path.
    std::vector<std::string> driverArguments() const {
        std::vector<std::string> args;
        for (const auto& entry : site.connectTo()) {
            args.push_back("--connect-to");
            args.push_back(entry);
        }
        args.push_back("--ca");
        args.push_back(caFile.empty() ? site.authority().certificatePath() : caFile);
        args.push_back("--settle");
        args.push_back("1");
        return args;
    }

    // Where the installed program reads the test authority; its own private folder by default.
    std::string caFile;

    // Starts the installed program, prefixed by a launcher when given; its exit status.
    int runInstalled(std::vector<std::string> launcher = {}) {
        // The launcher words go first. Whatever ends up first becomes the program and the rest its
        // arguments. With no launcher the bundle's executable is the program. With the setpriv
        // launcher the bundle path follows "--" and the env assignments.
        std::vector<std::string> command = std::move(launcher);
        command.push_back(bundle() + "/Contents/bin/vantrel");
        auto args = driverArguments();
        command.insert(command.end(), args.begin(), args.end());
        std::string program = command.front();
        command.erase(command.begin());
        return test::ChildProcess::run(program, command, env.path("driver-output.txt"));
    }

    // Matches the exact JSON text of each version. Any other or missing version gives -1, so a
    // damaged Info.json fails the equality checks.
    int installedBuildNow() const {
        std::string info = test::readFile(bundle() + "/Contents/Info.json");
        if (info.find("\"CFBundleVersion\":\"12\"") != std::string::npos) return 12;
        if (info.find("\"CFBundleVersion\":\"11\"") != std::string::npos) return 11;
        return -1;
    }

    // Only names with the vlx- prefix count, which is the prefix of the updater's work folders, so
    // other files in the folder are ignored.
    std::vector<std::string> updaterLeftovers(const std::string& folder) const {
        std::vector<std::string> left;
        for (const auto& name : test::folderEntries(folder)) {
            if (name.starts_with("vlx-")) left.push_back(name);
        }
        return left;
    }

    bool waitForMarker(int build) const { return test::waitForFile(markerDir + "/started-" + std::to_string(build)); }

    // An unchanged file size shows the executable is still the driver rather than build 12's
    // marker program. An empty marker folder shows no build was started.
    void expectBuild11Untouched() {
        EXPECT_EQ(installedBuildNow(), installedBuild);
        EXPECT_EQ(fs::file_size(bundle() + "/Contents/bin/vantrel"), fs::file_size(VLX_UPDATE_DRIVER));
        EXPECT_EQ(test::folderEntries(installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_TRUE(test::folderEntries(markerDir).empty());
    }
};

TEST_F(UpdaterEndToEndTest, InstalledBuildReplacesItselfWithTheNewerOneAndStartsIt) {
    // The second folder name holds a space, quotes, $ and backticks, so every path the updater
    // hands on must survive the shell unexpanded for the bundle to be found and replaced there.
    const char* folders[] = {"Applications", "My Apps/it's \"quoted\" $HOME `id` $(id)"};
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        installFolder = env.path(folder);
        // The fixture lives across both loop passes, so the markers and log from the first pass
        // are cleared before the second.
        fs::remove_all(markerDir);
        fs::create_directories(markerDir);
        fs::remove(logFile);
        install();
        std::string archive = goodArchive();
        offer(sha256Of(archive), TestResponse::text(200, archive, "application/zip"));

        // The driver exits 0 once it has handed over; build 12 starts afterwards, so the marker
        // has to be waited for.
        EXPECT_EQ(runInstalled(), 0) << test::readFile(env.path("driver-output.txt"));

        // ASSERT ends the whole test here, since the remaining checks are meaningless if build 12
        // never started.
        ASSERT_TRUE(waitForMarker(offeredBuild)) << test::readFile(logFile);
        EXPECT_EQ(installedBuildNow(), offeredBuild);
        EXPECT_EQ(test::readFile(bundle() + "/Contents/bin/vantrel"), test::markerExecutable(offeredBuild));
        // No staged bundle, no old bundle aside, no script, no download left.
        EXPECT_EQ(test::folderEntries(installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_TRUE(updaterLeftovers(tempFolder).empty()) << ::testing::PrintToString(updaterLeftovers(tempFolder));
        // The old build's listening socket did not reach the new build.
        std::string started = test::readFile(markerDir + "/started-12");
        EXPECT_EQ(started.find("socket:"), std::string::npos) << started;

        std::string log = test::readFile(logFile);
        EXPECT_NE(log.find("Update is required from v11 to v12 [directArchive]"), std::string::npos) << log;
        EXPECT_NE(log.find("Checksum verified. Installing update..."), std::string::npos) << log;
        EXPECT_NE(log.find("Current app location: " + bundle()), std::string::npos) << log;
        EXPECT_NE(log.find("Update installed successfully. Restarting..."), std::string::npos) << log;
    }
}

TEST_F(UpdaterEndToEndTest, RefusedUpdatesLeaveTheInstalledBuildRunnableAndSayWhy) {
    struct Case {
        const char* name;
        std::function<void(UpdaterEndToEndTest&)> serve;
        std::string logLine;
    } cases[] = {
        {"wrong checksum",
         [](UpdaterEndToEndTest& t) {
             // Sixty-four hex characters form a well-formed digest that cannot match the real
             // archive.
             t.offer(std::string(64, 'a'), TestResponse::text(200, t.goodArchive(), "application/zip"));
         },
         "Wrong SHA256 checksum, got "},
        {"truncated archive",
         [](UpdaterEndToEndTest& t) {
             std::string archive = t.goodArchive();
             auto cut = TestResponse::text(200, archive, "application/zip");
             // The checksum below is of the full archive while the body stops 100 bytes short, so
             // the failure comes from the download rather than from verification.
             cut.truncateAfter = archive.size() - 100;
             t.offer(t.sha256Of(archive), cut);
         },
         "Download failed: "},
        {"archive without a bundle",
         [](UpdaterEndToEndTest& t) {
             std::string archive = t.archiveOf([](const std::string& source) {
                 // The bundle folder lacks the .app suffix, so the archive holds no recognisable
                 // bundle.
                 test::writeBundle(source + "/vantrel", offeredBuild, test::markerExecutable(offeredBuild));
             });
             t.offer(t.sha256Of(archive), TestResponse::text(200, archive, "application/zip"));
         },
         "Install failed: No .app bundle found in archive"},
        {"archive whose entry escapes",
         [](UpdaterEndToEndTest& t) {
             std::string archive = t.archiveOf([](const std::string& source) {
                 test::writeBundle(source + "/vantrel.app", offeredBuild, test::markerExecutable(offeredBuild));
                 test::writeFile(source + "/zzzzzzzzzzzz/planted", "x");
             });
             // "../../../planted" is as long as the name it replaces.
             std::string patched = t.env.path("patched.zip");
             test::writeFile(patched, archive);
             // Both names are 20 characters, so the lengths recorded in the zip stay right after
             // the bytes are swapped.
             test::replaceBytes(patched, "zzzzzzzzzzzz/planted", "../../../../../plant");
             archive = test::readFile(patched);
             // The checksum is taken after patching, so the download verifies and the refusal
             // comes from the install step.
             t.offer(t.sha256Of(archive), TestResponse::text(200, archive, "application/zip"));
         },
         "Install failed: Unsafe archive entry (parent folder reference): ../../../../../plant"},
    };
    // Installed once for all cases. Every case must leave build 11 as it was, so each later case
    // starts from the same installation.
    install();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(logFile);
        c.serve(*this);

        // Refused updates end the driver with status 2, not 0.
        EXPECT_EQ(runInstalled(), 2) << test::readFile(env.path("driver-output.txt"));

        std::string log = test::readFile(logFile);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        expectBuild11Untouched();
        EXPECT_TRUE(updaterLeftovers(tempFolder).empty()) << ::testing::PrintToString(updaterLeftovers(tempFolder));
    }
}

TEST_F(UpdaterEndToEndTest, UserWhoCannotWriteTheApplicationsFolderKeepsTheInstalledBuild) {
    // Switching the child to another user needs root, and setpriv does the switch.
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run the installed program as the unprivileged user nobody";
    if (!fs::exists("/usr/bin/setpriv")) GTEST_SKIP() << "setpriv is not installed";
    install();
    std::string archive = goodArchive();
    offer(sha256Of(archive), TestResponse::text(200, archive, "application/zip"));

    // nobody may read the installation and the test authority, and write only its own folders.
    fs::permissions(env.root(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
    std::string own = env.path("nobody");
    // Gives each of these folders to the user the program will run as, so that user can write its
    // home, settings, data, cache, temporary and runtime files there and nowhere else.
    for (const char* dir : {"home", "config", "data", "cache", "tmp", "runtime"}) {
        fs::create_directories(own + "/" + dir);
        ASSERT_EQ(::chown((own + "/" + dir).c_str(), 65534, 65534), 0);
    }
    ASSERT_EQ(::chown(own.c_str(), 65534, 65534), 0);
    // The authority's own folder is private to this user.
    caFile = env.path("ca.pem");
    fs::copy_file(site.authority().certificatePath(), caFile);
    // Read-only for everyone, so the authority file itself cannot be changed by the child.
    fs::permissions(caFile, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);

    // setpriv drops to the other user and clears its groups; env then points HOME, the XDG folders
    // and TMPDIR at that user's own folders. This is why the log is read from own/data and
    // leftovers are looked for in own/tmp.
    int status = runInstalled({"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "--",
                               "/usr/bin/env", "HOME=" + own + "/home", "XDG_CONFIG_HOME=" + own + "/config",
                               "XDG_DATA_HOME=" + own + "/data", "XDG_CACHE_HOME=" + own + "/cache",
                               "XDG_RUNTIME_DIR=" + own + "/runtime", "TMPDIR=" + own + "/tmp"});

    EXPECT_EQ(status, 2) << test::readFile(env.path("driver-output.txt"));
    std::string log = test::readFile(own + "/data/vantrel/logs/vantrel.log");
    // The installation folder belongs to root and only allows others to read, so the installer
    // must refuse before changing anything.
    EXPECT_NE(log.find("Install failed: No write permission for: " + installFolder), std::string::npos) << log;
    expectBuild11Untouched();
    EXPECT_TRUE(updaterLeftovers(own + "/tmp").empty());
}

}  // namespace
}  // namespace vlx
