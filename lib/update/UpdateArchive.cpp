#include "update/UpdateArchive.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <vector>

#include "core/Error.h"
#include "core/Utf8.h"
#include "update/UnpackedSizeLimit.h"
#include "update/UpdatePaths.h"
#include "update/UpdaterError.h"

namespace vlx {

namespace {

constexpr const char* kUnzip = "/usr/bin/unzip";
// A listing reads only the archive's directory at its end: seconds, even on a slow disk.
constexpr platform::IProcessRunner::Limit kListingLimit = std::chrono::seconds(60);
// Unpacking writes at most what the size check let through (the archive itself is at most
// 512 MiB); five minutes leave room for a slow disk, yet a hung unzip does not stall the
// update for good.
constexpr platform::IProcessRunner::Limit kUnpackingLimit = std::chrono::minutes(5);

// What an unzip exit status means where unzip's own words say it less plainly.
std::string unzipCause(int exitCode) {
    switch (exitCode) {
        case 9:
            return "The archive is not a zip file";
        case 50:
            return std::strerror(ENOSPC);
        case 51:
            return "The archive ends early";
        default:
            return "";
    }
}

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    return text;
}

// An unzip run that did not end well becomes unzip's exit status with its cause: what the
// status means, else unzip's message (it reports some errors on standard output).
void throwUnlessUnzipSucceeded(const platform::IProcessRunner::Result& result) {
    // Not started, stopped at its limit, or ended by a signal: what it printed is no answer.
    if (!result.started || !result.error.empty()) throw VlxException(Error("Updater", 0, result.error));
    if (result.exitCode == 0) return;
    std::string text = unzipCause(result.exitCode);
    for (const std::string* said : {&result.standardError, &result.standardOutput}) {
        if (text.empty() && utf8::isValid(*said)) text = trimmed(*said);
    }
    if (text.empty()) text = "unzip ended with status " + std::to_string(result.exitCode);
    throw UpdaterError::exception(result.exitCode, text);
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Why an archive entry name could end up outside the folder it is unpacked into, or "".
std::string unsafeNameReason(const std::string& name) {
    if (name.empty()) return "empty entry name";
    if (name.front() == '/') return "absolute path";
    // unzip turns backslashes of some archives into folder separators.
    if (name.find('\\') != std::string::npos) return "backslash in path";
    std::istringstream parts(name);
    for (std::string part; std::getline(parts, part, '/');) {
        if (part == "..") return "parent folder reference";
    }
    return "";
}

}  // namespace

UpdateArchive::UpdateArchive(platform::IProcessRunner& processRunner, std::string path)
    : processRunner_(processRunner), path_(std::move(path)) {}

void UpdateArchive::checkEntries() const {
    auto list = [&](const std::vector<std::string>& arguments) {
        auto result = processRunner_.runCapturingOutput(kUnzip, arguments, kListingLimit);
        throwUnlessUnzipSucceeded(result);
        return result.standardOutput;
    };
    const auto names = splitLines(list({"-Z1", path_}));
    // The long listing tells links from files; its entry lines end with the names, in order.
    const auto detailsText = list({"-Z", "-s", path_});
    const auto details = splitLines(detailsText);

    // A small archive may unpack to far more than it weighs: refuse it before unzip fills the disk.
    const auto total = UnpackedSizeLimit::listedTotal(detailsText);
    if (!total)
        throw UpdaterError::exception(UpdaterError::archiveTooLarge,
                                      "Unreadable archive listing: no uncompressed total");
    if (auto why = UnpackedSizeLimit::refusal(*total, UpdatePaths::parentFolder(path_)); !why.empty()) {
        throw UpdaterError::exception(UpdaterError::archiveTooLarge, why);
    }

    std::set<std::string> seen;
    size_t line = 0;
    for (const auto& name : names) {
        std::string reason = unsafeNameReason(name);
        if (!reason.empty()) {
            throw UpdaterError::exception(UpdaterError::unsafeArchiveEntry,
                                          "Unsafe archive entry (" + reason + "): " + name);
        }
        std::string key = name;
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        if (!seen.insert(key).second) {
            throw UpdaterError::exception(UpdaterError::unsafeArchiveEntry,
                                          "Unsafe archive entry (duplicate): " + name);
        }

        while (line < details.size() && !details[line].ends_with(" " + name)) ++line;
        if (line == details.size()) {
            throw UpdaterError::exception(UpdaterError::unsafeArchiveEntry, "Unreadable archive listing at: " + name);
        }
        char type = details[line++].front();
        if (type != '-' && type != 'd') {
            throw UpdaterError::exception(
                UpdaterError::unsafeArchiveEntry,
                std::string("Unsafe archive entry (") + (type == 'l' ? "link" : "special file") + "): " + name);
        }
    }
}

void UpdateArchive::unzipTo(const std::string& destination) const {
    throwUnlessUnzipSucceeded(
        processRunner_.runCapturingOutput(kUnzip, {"-q", path_, "-d", destination}, kUnpackingLimit));
}

std::optional<std::string> UpdateArchive::firstAppBundle(const std::string& folder) {
    std::error_code ec;
    std::filesystem::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".app") return it->path().string();
    }
    return std::nullopt;
}

}  // namespace vlx
