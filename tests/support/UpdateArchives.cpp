#include "support/UpdateArchives.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "platform/process/PosixProcessRunner.h"
#include "support/TempEnv.h"

namespace vlx::test {

std::string markerExecutable(int build) {
    const std::string b = std::to_string(build);
    return "#!/bin/bash\n"
           "dir=\"${VLX_TEST_MARKER_DIR:?}\"\n"
           "{\n"
           "  echo \"build=" +
           b +
           "\"\n"
           "  for fd in /proc/$$/fd/*; do echo \"fd ${fd##*/} $(readlink \"$fd\")\"; done\n"
           "} > \"$dir/started-" +
           b +
           ".part\"\n"
           // Takes the instance lock as the application does, and holds it while an updater
           // script holds the previous bundle aside to see whether this build starts (at most
           // half a minute), so the marker appears once the script is done with it. It
           // reaches the end of its start-up at once.
           "lock=\"${XDG_RUNTIME_DIR:?}/com.vantrel.app.lock\"\n"
           "if exec 7<>\"$lock\" && flock -n 7; then\n"
           "  printf '%s' \"$$\" > \"$lock\"\n"
           // At the end of its start-up the application says so beside the lock.
           "  printf '%s\\n' \"$$\" > \"${lock%.lock}.started\"\n"
           "fi\n"
           // Opened without creating: flock(1) given a name that has just gone would make a file of it.
           "aside() {\n"
           "  local f fd held=1\n"
           "  for f in \"${0%/*/*/*/*}\"/.vlx-update-old-*.app \"${0%/*/*/*/*}\"/.vlx-update-staged-*.app; do\n"
           "    exec {fd}<\"$f\" || continue\n"
           "    flock -n \"$fd\" || held=0\n"
           "    exec {fd}<&-\n"
           "  done 2>/dev/null\n"
           // The trial beside the bundles goes once the new build has settled.
           "  [[ -e \"${0%/*/*/*/*}/.vlx-update-trial\" ]] && held=0\n"
           "  return \"$held\"\n"
           "}\n"
           "for (( i = 0; i < 300; i++ )); do aside || break; sleep 0.1; done\n"
           "mv \"$dir/started-" +
           b + ".part\" \"$dir/started-" + b + "\"\n";
}

void writeBundle(const std::string& bundlePath, int build, const std::string& executableText) {
    writeFile(bundlePath + "/Contents/Info.json", "{\"CFBundleIdentifier\":\"com.vantrel.app\",\"CFBundleVersion\":\"" +
                                                      std::to_string(build) + "\",\"CFBundleShortVersionString\":\"1." +
                                                      std::to_string(build) + "\"}\n");
    writeFile(bundlePath + "/Contents/Resources/en.lproj/Localizable.strings", "\"Version\" = \"Version\";\n");
    const std::string executable = bundlePath + "/Contents/bin/vantrel";
    writeFile(executable, executableText);
    std::filesystem::permissions(executable, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                                 std::filesystem::perms::group_exec |
                                                 std::filesystem::perms::others_read |
                                                 std::filesystem::perms::others_exec);
}

void zipFolder(const std::string& folder, const std::string& archive, const std::vector<std::string>& entries) {
    std::vector<std::string> arguments = {"-c", "cd -- \"$1\" && shift && exec /usr/bin/zip -q -r -y \"$@\"", "zip",
                                          folder, archive};
    arguments.insert(arguments.end(), entries.begin(), entries.end());
    auto result = platform::PosixProcessRunner().run("/bin/bash", arguments);
    if (!result.started || result.exitCode != 0)
        throw std::runtime_error("zip failed for " + archive + " " + result.error);
}

void replaceBytes(const std::string& path, const std::string& from, const std::string& to) {
    if (from.size() != to.size()) throw std::invalid_argument("replaceBytes needs equal lengths");
    std::string bytes = readFile(path);
    size_t count = 0;
    for (size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + to.size())) {
        bytes.replace(at, from.size(), to);
        ++count;
    }
    if (count == 0) throw std::runtime_error("nothing to replace in " + path);
    writeFile(path, bytes);
}

void setListedSize(const std::string& archive, const std::string& nameSuffix, std::uint32_t listedBytes) {
    std::string bytes = readFile(archive);
    auto u16 = [&](size_t at) {
        return static_cast<size_t>(static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1])
                                                                               << 8);
    };
    // Central directory entries: signature, then fixed fields; the name starts at 46.
    const std::string signature("PK\x01\x02", 4);
    for (size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 4)) {
        const std::string name = bytes.substr(at + 46, u16(at + 28));
        if (!name.ends_with(nameSuffix)) continue;
        for (int i = 0; i < 4; ++i) bytes[at + 24 + i] = static_cast<char>((listedBytes >> (8 * i)) & 0xFF);
        writeFile(archive, bytes);
        return;
    }
    throw std::runtime_error("no entry ending in " + nameSuffix + " in " + archive);
}

bool waitForFile(const std::string& path, std::chrono::milliseconds limit) {
    for (auto i = limit / std::chrono::milliseconds(50); i > 0; --i) {
        if (std::filesystem::exists(path)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::filesystem::exists(path);
}

std::vector<std::string> folderEntries(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace vlx::test
