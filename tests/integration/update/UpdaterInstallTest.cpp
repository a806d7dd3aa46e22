/*
 * Exercises the installer's installDownloadedUpdate directly on a test bed that records launches,
 * revealed paths and log lines instead of running a real program. A good archive must be unpacked
 * and staged as a hidden bundle beside the running one, and every path must be handed to the bash
 * updater script. Unsafe or incomplete archives must be refused with an "Updater" error before the
 * installation changes, and build folders get the new bundle revealed instead. Copies across file
 * systems must keep the executable bit and report a full disk. Archives are zipped from a source
 * folder and sometimes have entry names patched byte for byte afterwards, always with names of
 * equal length.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Error.h"
#include "support/MountNamespace.h"
#include "support/TempEnv.h"
#include "support/UpdateArchives.h"
#include "support/UpdaterTestBed.h"
#include "update/PrivateTempFolder.h"
#include "update/UpdaterScript.h"

namespace vlx {
namespace {

namespace fs = std::filesystem;
using test::UpdaterTestBed;

// The build written into every archive here and passed to installDownloadedUpdate.
constexpr int newBuild = 12;

// Every file below folder, as paths relative to it, sorted.
std::vector<std::string> filesBelow(const std::string& folder) {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) files.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// ".vlx-update-staged-" + an upper-case UUID + ".app".
bool isStagedName(const std::string& name) {
    // The prefix has 19 characters and the suffix 4, so a staged name is exactly 59 long.
    const std::string prefix = ".vlx-update-staged-", suffix = ".app";
    if (name.size() != prefix.size() + 36 + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
        return false;
    for (size_t i = 0; i < 36; ++i) {
        char c = name[prefix.size() + i];
        // The hyphens sit where a UUID's 8-4-4-4-12 groups meet.
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // Digits pass, since they are hex and not lower case. 'A' to 'F' pass too, while 'a' to
        // 'f' and any non-hex letter fail.
        if (hyphen ? c != '-'
                   : !std::isxdigit(static_cast<unsigned char>(c)) || std::islower(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

class UpdaterInstallTest : public ::testing::Test {
public:
    UpdaterTestBed bed;
    // The archive lives inside this work folder, so a refused install can be checked to have left
    // nothing but the archive there.
    PrivateTempFolder work{"vlx-update-"};
    std::string archive = work.path() + "/vlx-update-12.zip";
    // The archive's contents are made here.
    std::string source = bed.env.path("source");

    void writeNewBundle(const std::string& relative) {
        test::writeBundle(source + "/" + relative, newBuild, test::markerExecutable(newBuild));
    }

    // A complete bundle plus an entry renamed, after zipping, to name (ten characters): the
    // zip tool itself refuses to write such names.
    void zipWithEntryRenamedTo(const std::string& name) {
        writeNewBundle("vantrel.app");
        test::writeFile(source + "/zz/escaped", "x");
        test::zipFolder(source, archive);
        test::replaceBytes(archive, "zz/escaped", name);
    }

    // Runs the installer on the archive; the error it threw, if any.
    std::optional<Error> install() {
        auto installer = bed.makeInstaller();
        try {
            installer.installDownloadedUpdate(archive, newBuild);
        } catch (const VlxException& e) {
            return e.error();
        }
        return std::nullopt;
    }

    // Untouched means only the running bundle in the folder, the running build's Info.json, and no
    // script launched.
    void expectInstallationUntouched() {
        EXPECT_EQ(test::folderEntries(bed.installFolder), std::vector<std::string>{"vantrel.app"});
        EXPECT_EQ(bed.installedBuild(), UpdaterTestBed::runningBuild);
        EXPECT_TRUE(bed.runner->launches().empty());
    }
};

// Each case builds its own bed and work folder, so the bundle's depth inside the archive is the
// only thing that varies.
TEST(UpdaterInstall, StagesTheBundleBesideTheRunningOneAndHandsEveryPathToTheScript) {
    struct Case {
        const char* name;
        const char* bundleInArchive;
    } cases[] = {{"bundle at the top", "vantrel.app"}, {"bundle in a sub-folder", "Release/vantrel.app"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UpdaterTestBed bed;
        PrivateTempFolder work("vlx-update-");
        std::string archive = work.path() + "/vlx-update-12.zip";
        std::string source = bed.env.path("source");
        test::writeBundle(source + "/" + c.bundleInArchive, newBuild, test::markerExecutable(newBuild));
        test::zipFolder(source, archive);
        auto installer = bed.makeInstaller();

        ASSERT_NO_THROW(installer.installDownloadedUpdate(archive, newBuild));

        // The running bundle stays until the script swaps; the new one waits hidden beside it.
        auto entries = test::folderEntries(bed.installFolder);
        // Exactly two entries: the staged name begins with a dot and so comes before vantrel.app
        // in the listing.
        ASSERT_EQ(entries.size(), 2u);
        EXPECT_EQ(entries[1], "vantrel.app");
        EXPECT_TRUE(isStagedName(entries[0])) << entries[0];
        std::string staged = bed.installFolder + "/" + entries[0];
        EXPECT_NE(test::readFile(staged + "/Contents/Info.json").find("\"12\""), std::string::npos);
        EXPECT_EQ(bed.installedBuild(), UpdaterTestBed::runningBuild);

        auto launches = bed.runner->launches();
        ASSERT_EQ(launches.size(), 1u);
        EXPECT_EQ(launches[0].program, "/bin/bash");
        const auto& args = launches[0].arguments;
        // The script receives seventeen positional arguments; args[11] is not checked here.
        ASSERT_EQ(args.size(), 17u);
        // The script is written into the work folder, so removing that folder also removes the
        // script.
        EXPECT_EQ(fs::path(args[0]).parent_path(), work.path());
        EXPECT_EQ(test::readFile(args[0]), UpdaterScript::text());
        EXPECT_EQ(args[1], std::to_string(::getpid()));
        EXPECT_EQ(args[2], bed.bundlePath);
        EXPECT_EQ(args[3], staged);
        EXPECT_EQ(args[4], bed.bundlePath);
        // args[5] names a path in the installation folder that must not exist yet.
        EXPECT_EQ(fs::path(args[5]).parent_path(), bed.installFolder);
        EXPECT_FALSE(fs::exists(args[5]));
        EXPECT_EQ(args[6], work.path());
        // The new build proves itself by the word the application leaves beside its lock
        // at the end of its start-up; a failure is noted there with the offered build.
        EXPECT_EQ(args[7], bed.env.path("runtime/com.vantrel.app.lock"));
        EXPECT_EQ(args[8], bed.env.path("runtime/com.vantrel.app.update-failed"));
        EXPECT_EQ(args[9], std::to_string(newBuild));
        EXPECT_EQ(args[10], "30");
        EXPECT_EQ(args[12], bed.env.path("runtime/com.vantrel.app.started"));
        EXPECT_EQ(args[13], "1");
        // It beats beside the lock through its first minute.
        EXPECT_EQ(args[14], bed.env.path("runtime/com.vantrel.app.beat"));
        EXPECT_EQ(args[15], "20");
        // The running build has a minute to end.
        EXPECT_EQ(args[16], "60");

        EXPECT_TRUE(bed.logger->contains("Current app location: " + bed.bundlePath));
        EXPECT_TRUE(bed.logger->contains("Staged new app at: " + staged));
        EXPECT_TRUE(bed.logger->contains("Updater script launched. Terminating app for update..."));
    }
}

// refusedBeforeUnpacking marks the cases whose archive must be rejected from its entry list alone,
// before anything is extracted.
TEST_F(UpdaterInstallTest, RefusesUnsafeOrIncompleteArchivesBeforeTouchingTheInstallation) {
    struct Case {
        const char* name;
        std::function<void(UpdaterInstallTest&)> make;
        const char* error;
        bool refusedBeforeUnpacking;
    } cases[] = {
        {"no bundle",
         [](UpdaterInstallTest& t) {
             test::writeFile(t.source + "/readme.txt", "nothing here");
             test::zipFolder(t.source, t.archive);
         },
         "No .app bundle found in archive", false},
        {"bundle without Info.json",
         [](UpdaterInstallTest& t) {
             t.writeNewBundle("vantrel.app");
             fs::remove(t.source + "/vantrel.app/Contents/Info.json");
             test::zipFolder(t.source, t.archive);
         },
         "The .app bundle in the archive has no Contents/Info.json", false},
        {"bundle whose program is not executable",
         [](UpdaterInstallTest& t) {
             t.writeNewBundle("vantrel.app");
             fs::permissions(t.source + "/vantrel.app/Contents/bin/vantrel",
                             fs::perms::owner_read | fs::perms::owner_write);
             test::zipFolder(t.source, t.archive);
         },
         "The .app bundle in the archive has no executable Contents/bin/vantrel", false},
        {"entry climbing out with ..",
         [](UpdaterInstallTest& t) {
             t.writeNewBundle("inner/vantrel.app");
             test::writeFile(t.source + "/escaped", "x");
             // The entry list is given explicitly, so the archive records "../escaped" as a name
             // that climbs out of the unpack folder.
             test::zipFolder(t.source + "/inner", t.archive, {".", "../escaped"});
         },
         "Unsafe archive entry (parent folder reference): ../escaped", true},
        {"absolute entry", [](UpdaterInstallTest& t) { t.zipWithEntryRenamedTo("/z/escaped"); },
         "Unsafe archive entry (absolute path): /z/escaped", true},
        {"entry with a backslash", [](UpdaterInstallTest& t) { t.zipWithEntryRenamedTo("..\\escaped"); },
         "Unsafe archive entry (backslash in path): ..\\escaped", true},
        {"symbolic link",
         [](UpdaterInstallTest& t) {
             t.writeNewBundle("vantrel.app");
             fs::create_directory_symlink("/", t.source + "/vantrel.app/Contents/Resources/root");
             test::zipFolder(t.source, t.archive);
         },
         "Unsafe archive entry (link): vantrel.app/Contents/Resources/root", true},
        {"file written through a link",
         [](UpdaterInstallTest& t) {
             // The classic two-step escape: a link to a folder outside, then a file below it.
             t.writeNewBundle("vantrel.app");
             // The link points at the installation folder itself, so a file extracted below it
             // would land there.
             fs::create_directory_symlink(t.bed.installFolder, t.source + "/vantrel.app/out");
             test::zipFolder(t.source, t.archive);
             std::string second = t.bed.env.path("second");
             test::writeFile(second + "/vantrel.app/out/planted", "x");
             // Zipping into the same archive path puts the planted file under the link entry from
             // the first call.
             test::zipFolder(second, t.archive, {"vantrel.app/out/planted"});
         },
         "Unsafe archive entry (link): vantrel.app/out", true},
        {"duplicate entries",
         [](UpdaterInstallTest& t) {
             t.writeNewBundle("vantrel.app");
             test::writeFile(t.source + "/vantrel.app/Contents/Resources/a1", "first");
             test::writeFile(t.source + "/vantrel.app/Contents/Resources/a2", "second");
             test::zipFolder(t.source, t.archive);
             // The two names have the same length, so after the swap both entries are named a1.
             test::replaceBytes(t.archive, "Resources/a2", "Resources/a1");
         },
         "Unsafe archive entry (duplicate): vantrel.app/Contents/Resources/a1", true},
        {"not a zip", [](UpdaterInstallTest& t) { test::writeFile(t.archive, "<html>Not found</html>"); },
         "The archive is not a zip file", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(source);
        // Empties the work folder but keeps the folder, because the fixture's archive path points
        // into it.
        for (const auto& name : test::folderEntries(work.path())) fs::remove_all(work.path() + "/" + name);
        c.make(*this);

        auto error = install();

        // Without an error there is nothing to inspect, so the case fails and the loop moves on
        // instead of dereferencing an empty optional.
        if (!error) {
            ADD_FAILURE() << "installed";
            continue;
        }
        EXPECT_NE(error->localizedDescription().find(c.error), std::string::npos) << error->localizedDescription();
        EXPECT_EQ(error->domain(), "Updater");
        expectInstallationUntouched();
        if (c.refusedBeforeUnpacking) {
            // Nothing was unpacked anywhere: the work folder holds only the archive.
            EXPECT_EQ(filesBelow(work.path()), std::vector<std::string>{"vlx-update-12.zip"});
        }
        // Covers the link cases, whose planted files would otherwise land directly in the
        // installation folder.
        EXPECT_FALSE(fs::exists(bed.installFolder + "/planted"));
    }
}

TEST_F(UpdaterInstallTest, UnzipFailureCarriesItsExitStatusAndText) {
    test::writeFile(archive, "PK\x05\x06" + std::string(18, '\0'));  // a valid but empty archive
    auto error = install();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), "Updater");
    // The error code carries unzip's exit status, which is 1 for this empty archive.
    EXPECT_EQ(error->code(), 1);
    expectInstallationUntouched();
}

TEST_F(UpdaterInstallTest, RefusesToReplaceABuildFolderAndShowsTheNewBundleInstead) {
    struct Case {
        const char* name;
        std::function<void(UpdaterTestBed&)> prepare;
    } cases[] = {
        {"CMake build folder", [](UpdaterTestBed& b) { test::writeFile(b.installFolder + "/CMakeCache.txt", ""); }},
    };
    writeNewBundle("vantrel.app");
    test::zipFolder(source, archive);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.prepare(bed);
        auto error = install();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code(), 2);
        EXPECT_EQ(error->localizedDescription(),
                  "Cannot update when running from Xcode. Drag the new app to Applications manually.");
        EXPECT_TRUE(bed.logger->contains("Running from Xcode. Opening update in Finder instead..."));
        auto revealed = bed.workspace->revealed();
        ASSERT_EQ(revealed.size(), 1u);
        // The revealed bundle is the one unpacked in the work folder, proven complete by its
        // executable. No script is launched, so nothing is swapped.
        EXPECT_TRUE(fs::exists(revealed[0] + "/Contents/bin/vantrel"));
        EXPECT_TRUE(revealed[0].starts_with(work.path() + "/vlx-update-"));
        EXPECT_TRUE(bed.runner->launches().empty());
    }
}

TEST(UpdaterInstallPaths, RefusesBuildFolderNamesCaseSensitively) {
    struct Case {
        const char* folder;
        bool refused;
    } cases[] = {
        {"DerivedData/x", true}, {"Build/Products/Debug", true}, {"deriveddata/x", false}, {"build/products", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        test::TempEnv scratch;
        UpdaterTestBed bed(scratch.path(c.folder));
        PrivateTempFolder work("vlx-update-");
        test::writeBundle(bed.env.path("source/vantrel.app"), newBuild, test::markerExecutable(newBuild));
        test::zipFolder(bed.env.path("source"), work.path() + "/u.zip");
        auto installer = bed.makeInstaller();
        std::optional<Error> error;
        try {
            installer.installDownloadedUpdate(work.path() + "/u.zip", newBuild);
        } catch (const VlxException& e) {
            error = e.error();
        }
        // Only an error with code 2 counts as a refusal; any other error fails the refused=false
        // cases.
        EXPECT_EQ(error.has_value() && error->code() == 2, c.refused);
        EXPECT_EQ(bed.runner->launches().size(), c.refused ? 0u : 1u);
    }
}

TEST_F(UpdaterInstallTest, MissingParentFolderIsRefused) {
    writeNewBundle("vantrel.app");
    test::zipFolder(source, archive);
    auto installer = bed.makeInstaller();
    // Moved after the installer is made, so the installer holds paths whose parent no longer
    // exists.
    fs::rename(bed.installFolder, bed.env.path("moved"));
    try {
        installer.installDownloadedUpdate(archive, newBuild);
        FAIL() << "installed without a parent folder";
    } catch (const VlxException& e) {
        EXPECT_EQ(e.error().code(), 3);
        EXPECT_EQ(e.error().localizedDescription(), "Parent directory does not exist: " + bed.installFolder);
    }
    // Refusing must not recreate the missing folder.
    EXPECT_FALSE(fs::exists(bed.installFolder));
}

TEST(UpdaterInstallAcrossFileSystems, CopiesTheBundleWhenItCannotBeRenamed) {
    // /dev/shm is a file system of its own, apart from the temporary folder.
    std::string pattern = "/dev/shm/vlx-install-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the real folder path afterwards.
    if (!fs::is_directory("/dev/shm") || !::mkdtemp(pattern.data())) GTEST_SKIP() << "no /dev/shm to install into";
    struct Cleanup {
        std::string path;
        // The destructor removes the folder even when an ASSERT ends the test early.
        ~Cleanup() { fs::remove_all(path); }
    } cleanup{pattern};
    UpdaterTestBed bed(pattern);
    PrivateTempFolder work("vlx-update-");
    test::writeBundle(bed.env.path("source/vantrel.app"), newBuild, test::markerExecutable(newBuild));
    test::zipFolder(bed.env.path("source"), work.path() + "/u.zip");
    auto installer = bed.makeInstaller();

    ASSERT_NO_THROW(installer.installDownloadedUpdate(work.path() + "/u.zip", newBuild));

    auto launches = bed.runner->launches();
    ASSERT_EQ(launches.size(), 1u);
    std::string staged = launches[0].arguments[3];
    EXPECT_TRUE(staged.starts_with(pattern + "/.vlx-update-staged-"));
    // The executable bit must survive the copy onto the other file system.
    struct stat st {};
    ASSERT_EQ(::stat((staged + "/Contents/bin/vantrel").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
}

TEST(UpdaterInstallAcrossFileSystems, AFullInstallFolderIsReportedAsFullAndLeftAsItWas) {
    // The bundle is unpacked in the temporary folder and copied to a data folder on another,
    // small file system, which fills midway.
    test::TempEnv scratch;
    const std::string folder = scratch.path("small");
    fs::create_directories(folder);
    std::string reason;
    // Mounting in a private namespace keeps the small file system invisible to the rest of the
    // machine; without the privilege to do so the test is skipped.
    if (!test::enterOwnMountNamespace(reason)) GTEST_SKIP() << reason;
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
    }
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{folder};
    UpdaterTestBed bed(folder);
    PrivateTempFolder work("vlx-update-");
    const std::string source = bed.env.path("source/vantrel.app");
    test::writeBundle(source, newBuild, test::markerExecutable(newBuild));
    // 2 << 20 is 2 MiB. Pseudo-random bytes barely compress, so copying the bundle needs more than
    // the 1 MiB mount holds. The fixed seed 11 makes every run produce the same bytes.
    std::string noise(2 << 20, '\0');
    std::mt19937 random(11);
    for (auto& byte : noise) byte = static_cast<char>(random());
    test::writeFile(source + "/Contents/Resources/noise", noise);
    test::zipFolder(bed.env.path("source"), work.path() + "/u.zip");
    auto installer = bed.makeInstaller();

    try {
        installer.installDownloadedUpdate(work.path() + "/u.zip", newBuild);
        ADD_FAILURE() << "installed into a full folder";
    } catch (const VlxException& e) {
        const std::string said = e.error().localizedDescription();
        // The message must name the real cause, no space left, and not a generic I/O error.
        EXPECT_NE(said.find(std::strerror(ENOSPC)), std::string::npos) << said;
        EXPECT_EQ(said.find(std::strerror(EIO)), std::string::npos) << said;
    }
    EXPECT_EQ(bed.installedBuild(), UpdaterTestBed::runningBuild);
    // Only the running bundle remains, so the partly copied bundle was removed.
    EXPECT_EQ(test::folderEntries(folder), std::vector<std::string>{"vantrel.app"});
    EXPECT_TRUE(bed.runner->launches().empty());
}

}  // namespace
}  // namespace vlx
