/*
 * Keeps a launcher script beside an installed application bundle and points the user's menu entry
 * at it. refresh acts only when the bundle is named vantrel.app, sits in the data home's vantrel
 * folder, and is not in a build folder. It copies the launcher from the bundle's resources when
 * the installed copy differs or is not owner-executable, and only once that succeeds does it edit
 * the menu entry. The Exec line in [Desktop Entry] is replaced only when it runs exactly the
 * bundle's executable with no arguments, and the entry is rewritten atomically with its existing
 * permission bits.
 */
#include "implementations/InstalledLauncher.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

#include "implementations/StartAtLogin.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/FileStatus.h"
#include "platform/files/XdgPaths.h"
#include "platform/session/XdgAutostartLoginItems.h"

namespace vlx {

namespace {
namespace fs = std::filesystem;

// Returns false when the file cannot be opened or a read error occurs. An empty file gives true
// with empty content.
bool readWhole(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream ss;
    ss << in.rdbuf();
    content = ss.str();
    return !in.bad();
}

// Both paths are resolved through weakly_canonical, and any error from either counts as a
// different path.
bool samePath(const std::string& a, const std::string& b) {
    std::error_code ec1, ec2;
    const fs::path ca = fs::weakly_canonical(a, ec1);
    const fs::path cb = fs::weakly_canonical(b, ec2);
    return !ec1 && !ec2 && ca == cb;
}

const char* const failurePrefix = "Could not put the launcher beside the application: ";
}  // namespace

InstalledLauncher::InstalledLauncher(std::shared_ptr<ILogger> logger, std::shared_ptr<platform::IAppBundle> appBundle)
    : logger_(std::move(logger)), appBundle_(std::move(appBundle)) {}

void InstalledLauncher::refresh() const {
    const std::string launcher = installedLauncherPath();
    // An empty path means the bundle is not an installed copy, so neither the launcher nor the
    // menu entry is touched.
    if (launcher.empty() || !putLauncher(launcher)) return;
    pointMenuEntryAt(launcher);
}

std::string InstalledLauncher::installedLauncherPath() const {
    const std::string bundle = appBundle_ ? appBundle_->bundlePath() : std::string();
    if (bundle.empty()) return "";
    const std::string folder = fs::path(bundle).parent_path().string();
    // A build folder is the developer's: the launcher is the installer's business there.
    if (platform::FileStatus::exists(folder + "/CMakeCache.txt", platform::FileStatus::Links::examine)) return "";
    // Both the bundle's name and its folder must match. The folder is compared after resolving, so
    // a symlinked data home still matches.
    if (fs::path(bundle).filename() != "vantrel.app" || !samePath(folder, platform::XdgPaths::dataHome() + "/vantrel")) {
        return "";
    }
    return folder + "/" + StartAtLogin::launcherName;
}

bool InstalledLauncher::putLauncher(const std::string& launcher) const {
    // appBundle_ is non-null here, because installedLauncherPath returns an empty path without it
    // and refresh then stops.
    const std::string copy = appBundle_->resourcesPath() + "/" + StartAtLogin::launcherName;
    std::string wanted;
    if (!readWhole(copy, wanted)) {
        logger_->logMessage(failurePrefix + copy + " cannot be read");
        return false;
    }
    std::string present;
    // A launcher that has the same bytes and is already owner-executable is left alone, so an
    // unchanged install writes nothing.
    if (readWhole(launcher, present) && present == wanted &&
        platform::FileStatus::isOwnerExecutable(launcher, platform::FileStatus::Links::examine)) {
        return true;
    }
    // The copy is written as mode 0755, so the launcher can be run directly.
    if (const std::error_code ec = platform::AtomicFile::write(launcher, wanted, 0755)) {
        logger_->logMessage(failurePrefix + launcher + ": " + ec.message());
        return false;
    }
    return true;
}

void InstalledLauncher::pointMenuEntryAt(const std::string& launcher) const {
    const std::string entry = platform::XdgPaths::dataHome() + "/applications/vantrel.desktop";
    std::string text;
    // If the menu entry is missing, not a regular file, or unreadable, there is nothing to point.
    if (!platform::FileStatus::isRegularFile(entry, platform::FileStatus::Links::examine) || !readWhole(entry, text)) return;
    const auto exec = platform::XdgAutostartLoginItems::execValue(launcher);
    // If no Exec value can be built for the launcher path, the entry stays as it is.
    if (!exec) return;
    // Only the Exec line of the [Desktop Entry] group, and only when it runs the bundle's
    // program: an entry someone else made for another program stays as it is.
    std::istringstream in(text);
    std::string line, out;
    bool inGroup = false, changed = false;
    while (std::getline(in, line)) {
        if (!line.empty() && line[0] == '[') {
            // Each group header switches tracking on or off, so Exec lines in other groups, such
            // as actions, are not changed.
            inGroup = line == "[Desktop Entry]";
        } else if (inGroup && !changed && line.rfind("Exec", 0) == 0) {
            const auto eq = line.find('=');
            std::string name = line.substr(0, eq);
            while (!name.empty() && name.back() == ' ') name.pop_back();
            if (eq != std::string::npos && name == "Exec") {
                size_t start = eq + 1;
                while (start < line.size() && line[start] == ' ') ++start;
                // The program alone, as install.sh writes it: arguments would be someone's own.
                const std::string value = line.substr(start);
                const auto program = platform::XdgAutostartLoginItems::programOf(value);
                if (!program || !samePath(*program, appBundle_->executablePath()) ||
                    platform::XdgAutostartLoginItems::execValue(*program) != value) {
                    // Returning here leaves the file untouched, even if earlier lines were already
                    // copied into out.
                    return;
                }
                line = "Exec=" + *exec;
                changed = true;
            }
        }
        out += line;
        // No newline is added after a last line that had none, so the file's ending is kept:
        // "a\nb" stays without a final newline, and "a\nb\n" keeps it.
        if (!in.eof()) out += '\n';
    }
    if (!changed) return;
    struct stat st {};
    // The entry's current permission bits are kept, or 0644 if they cannot be read.
    const mode_t mode = ::stat(entry.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    if (const std::error_code ec = platform::AtomicFile::write(entry, out, mode)) {
        logger_->logMessage("Could not point " + entry + " at the launcher: " + ec.message());
    }
}

}  // namespace vlx
