/*
 * Checks that the autostart entry written for a program makes GLib start exactly that program,
 * even for install paths with spaces, quotes, shell signs, backslashes, percent signs and
 * non-ASCII letters. Each test runs in a TempEnv, whose config folder holds the autostart
 * directory the entry goes to. add returns an error code that is false on success. execValue and
 * programOf turn a program path into an Exec value and back. remove deletes the entry only when it
 * names the given program, and also deletes what interrupted writes left behind.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include "platform/session/XdgAutostartLoginItems.h"
#include "support/TempEnv.h"

namespace vlx::platform {
namespace {

// Install places a user may choose, with every character the Exec quoting must survive.
const std::vector<std::string> awkwardPrograms{
    "/opt/vantrel.app/Contents/bin/vantrel",
    "/home/user/My Apps/vantrel.app/Contents/bin/vantrel",
    "/home/user/\"quoted\"/vantrel.app/Contents/bin/vantrel",
    "/home/user/$HOME and `date`/vantrel.app/Contents/bin/vantrel",
    "/home/user/back\\slash/vantrel.app/Contents/bin/vantrel",
    "/home/user/100% sure/vantrel.app/Contents/bin/vantrel",
    "/home/user/it's; rm -rf ~ & echo |x|/vantrel.app/Contents/bin/vantrel",
    "/home/üser/Приложения/vantrel.app/Contents/bin/vantrel",
};

// The program GLib would start for the entry: the key file's string escapes undone,
// "%%" made "%", then the command line split as a shell would.
std::string programGlibStarts(const std::string& entryPath) {
    GKeyFile* file = g_key_file_new();
    GError* error = nullptr;
    std::string program;
    // Any failed load, lookup or split leaves program empty, so the test's comparison fails
    // instead of passing on an unreadable entry.
    if (g_key_file_load_from_file(file, entryPath.c_str(), G_KEY_FILE_NONE, &error)) {
        gchar* exec = g_key_file_get_string(file, "Desktop Entry", "Exec", &error);
        if (exec) {
            std::string line;
            // Copies each character but skips the second of each "%%" pair, so "100%% sure"
            // becomes "100% sure"; a lone "%" is kept as it is.
            for (const gchar* p = exec; *p; ++p) {
                line += *p;
                if (p[0] == '%' && p[1] == '%') ++p;
            }
            gchar** argv = nullptr;
            if (g_shell_parse_argv(line.c_str(), nullptr, &argv, &error)) {
                // Only argv[0] matters here; any further arguments are ignored.
                program = argv[0];
                g_strfreev(argv);
            }
            g_free(exec);
        }
    }
    // Each call runs only after the previous one succeeded, so at most one of them set error and
    // one free is enough.
    if (error) g_error_free(error);
    g_key_file_free(file);
    return program;
}

TEST(XdgAutostartLoginItems, EntryStartsExactlyTheProgramWhereverItLives) {
    test::TempEnv env;
    // One object adds every program in turn, so each add overwrites the previous entry. The entry
    // is checked through GLib's own parsing and through the class's own execValue/programOf round
    // trip.
    XdgAutostartLoginItems items;
    EXPECT_EQ(items.entryPath(), env.path("config/autostart/vantrel.desktop"));
    for (const auto& program : awkwardPrograms) {
        SCOPED_TRACE(program);
        // ASSERT, so that a failed add never lets the next checks read the previous program's
        // entry.
        ASSERT_FALSE(items.add(program));
        EXPECT_EQ(programGlibStarts(items.entryPath()), program);
        auto exec = XdgAutostartLoginItems::execValue(program);
        ASSERT_TRUE(exec);
        EXPECT_EQ(XdgAutostartLoginItems::programOf(*exec), program);
    }
}

TEST(XdgAutostartLoginItems, RefusesPathsAnEntryCannotCarry) {
    test::TempEnv env;
    XdgAutostartLoginItems items;
    // Relative, empty, newline- and tab-bearing paths and one with bytes that are not valid UTF-8
    // are all refused with invalid_argument.
    for (const std::string& program :
         {std::string("relative/vantrel"), std::string(""), std::string("/opt/new\nline/vantrel"),
          std::string("/opt/tab\there"), std::string("/opt/\xff\xfe/vantrel")}) {
        EXPECT_EQ(items.add(program), std::make_error_code(std::errc::invalid_argument));
    }
    // Checked after all five attempts: not one refusal wrote the file.
    EXPECT_FALSE(std::filesystem::exists(items.entryPath()));
}

TEST(XdgAutostartLoginItems, RemovalTakesOnlyOurEntryForThisProgram) {
    test::TempEnv env;
    XdgAutostartLoginItems items;
    const std::string program = "/opt/My Apps/vantrel.app/Contents/bin/vantrel";
    const std::string neighbour = env.path("config/autostart/other.desktop");
    // A foreign entry in the same folder that starts the very same program; remove must leave it
    // because it is not the class's own file.
    test::writeFile(neighbour, "[Desktop Entry]\nType=Application\nName=Other\nExec=\"" + program + "\"\n");

    // With no entry yet, removal reports no_such_file_or_directory.
    EXPECT_EQ(items.remove(program), std::make_error_code(std::errc::no_such_file_or_directory));

    ASSERT_FALSE(items.add("/opt/elsewhere/vantrel"));
    // An entry for a different program is kept and the same error is returned, so remove compares
    // the Exec program rather than deleting by file name alone.
    EXPECT_EQ(items.remove(program), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_TRUE(std::filesystem::exists(items.entryPath()));

    ASSERT_FALSE(items.add(program));
    ASSERT_FALSE(items.add(program));  // replaced whole, never doubled
    EXPECT_FALSE(items.remove(program));
    EXPECT_FALSE(std::filesystem::exists(items.entryPath()));
    EXPECT_TRUE(std::filesystem::exists(neighbour));
    // Only the neighbour remains, so neither add left a stray temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(env.path("config/autostart")),
                            std::filesystem::directory_iterator()),
              1);
}

// A write killed on the way leaves a full copy of the entry beside it; switching start
// at login off takes that too, also where the entry itself never came to be.
TEST(XdgAutostartLoginItems, RemovalTakesWhatAKilledWriteLeft) {
    test::TempEnv env;
    XdgAutostartLoginItems items;
    const std::string program = "/opt/vantrel.app/Contents/bin/vantrel";
    // A child that exits at once gives a process id whose writer has certainly ended, so a
    // temporary file named after it belongs to no running write.
    const pid_t ended = ::fork();
    if (ended == 0) ::_exit(0);
    ::waitpid(ended, nullptr, 0);
    // Temporary names are the entry path, ".tmp-", the writer's process id, "-" and a suffix.
    const std::string left = items.entryPath() + ".tmp-" + std::to_string(ended) + "-Qw3Er5";
    // The same pattern with this process's own id stands for a write still in progress, which
    // remove must not touch.
    const std::string working = items.entryPath() + ".tmp-" + std::to_string(::getpid()) + "-Qw3Er5";
    test::writeFile(left, "[Desktop Entry]\nType=Application\nExec=\"" + program + "\"\n");
    test::writeFile(working, "[Desktop Entry]\n");

    // The entry itself is absent, so the result is no_such_file_or_directory, yet the dead
    // writer's leftover is still deleted.
    EXPECT_EQ(items.remove(program), std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_TRUE(std::filesystem::exists(working)) << "its writer is still at work";

    test::writeFile(left, "[Desktop Entry]\n");
    ASSERT_FALSE(items.add(program));
    // Planted again after add, so this remove faces both a real entry and a leftover and must
    // delete both.
    test::writeFile(left, "[Desktop Entry]\n");
    EXPECT_FALSE(items.remove(program));
    EXPECT_FALSE(std::filesystem::exists(left));
    EXPECT_FALSE(std::filesystem::exists(items.entryPath()));
}

TEST(XdgAutostartLoginItems, ReadsExecValuesWrittenByOthers) {
    struct Case {
        const char* exec;
        std::optional<std::string> program;
    } cases[] = {
        {"/usr/bin/vantrel --hidden", "/usr/bin/vantrel"},
        {"\"/opt/a b/vantrel\" %U", "/opt/a b/vantrel"},
        {"/opt/a\\sb/vantrel", "/opt/a"},  // an escaped space still separates arguments
        {"\"/opt/unclosed", std::nullopt},
        {"\"/opt/bad \\\\q\"", std::nullopt},
        {"/opt/100%/x", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(XdgAutostartLoginItems::programOf(c.exec), c.program) << c.exec;
    }
}

TEST(XdgAutostartLoginItems, UnwritableFolderIsReported) {
    test::TempEnv env;
    // A plain file where the autostart folder should be makes add return a non-zero error code.
    test::writeFile(env.path("config/autostart"), "a file where the folder should be");
    EXPECT_TRUE(XdgAutostartLoginItems().add("/opt/vantrel.app/Contents/bin/vantrel"));
}

}  // namespace
}  // namespace vlx::platform
