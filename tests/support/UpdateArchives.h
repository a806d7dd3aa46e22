#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace vlx::test {

// The executable of a test build: a bash script that, when started, writes
// "$VLX_TEST_MARKER_DIR/started-<build>" holding "build=<build>" and one line
// "fd <n> <target>" for each descriptor it inherited. Like the application it takes the
// instance lock ($XDG_RUNTIME_DIR/com.vantrel.app.lock, its process id written in); it
// writes the marker once no updater script holds a previous bundle aside in its install
// folder.
std::string markerExecutable(int build);

// Makes bundlePath a vantrel.app of the given build: Contents/Info.json and an
// executable Contents/bin/vantrel holding executableText.
void writeBundle(const std::string& bundlePath, int build, const std::string& executableText);

// Zips entries (relative to folder, "." for all) into archive with the real zip tool;
// symbolic links are stored as links. Throws when zip fails.
void zipFolder(const std::string& folder, const std::string& archive, const std::vector<std::string>& entries = {"."});

// Replaces every occurrence of from with to (same length) in a file's bytes: renames
// entries of a finished zip, including to names the zip tool refuses to write.
void replaceBytes(const std::string& path, const std::string& from, const std::string& to);

// Makes a finished zip's central directory claim that the entry whose name ends with
// nameSuffix unpacks to listedBytes (below 4 GiB), as a crafted archive would.
void setListedSize(const std::string& archive, const std::string& nameSuffix, std::uint32_t listedBytes);

// Waits until a file exists, for at most limit; false when it never appeared.
bool waitForFile(const std::string& path, std::chrono::milliseconds limit = std::chrono::seconds(30));

// Lists the names in a folder (not recursive), sorted.
std::vector<std::string> folderEntries(const std::string& folder);

}  // namespace vlx::test
