#include "update/Updater.h"

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "core/AppVersion.h"
#include "core/Error.h"
#include "core/LogValue.h"
#include "core/TaskExecutor.h"
#include "core/Utf8.h"
#include "di/VlxComponent.h"
#include "net/CurlHttpClient.h"
#include "platform/AppDirectoryBundle.h"
#include "platform/FileDescriptor.h"
#include "platform/PosixProcessRunner.h"
#include "platform/XdgWorkspace.h"
#include "update/PrivateTempFolder.h"
#include "update/UnpackedSizeLimit.h"
#include "update/UpdateWorkFolders.h"

namespace vlx {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpdateHost = "updates.vantrel.net";
// The store application's own scheme and the store's hosts for a product page.
constexpr const char* kStoreScheme = "appstore";
constexpr const char* kStoreCatalogueHost = "apps.store.vantrel.net";

constexpr const char* kUnzip = "/usr/bin/unzip";
constexpr const char* kBash = "/bin/bash";
constexpr std::uint64_t kChunkSize = 65536;
constexpr std::uint64_t kMaxUpdateInfoBytes = 1 << 20;
constexpr auto kExitDelay = std::chrono::milliseconds(500);

// The installer's own error codes in the domain "Updater". An unzip failure carries
// unzip's exit status instead.
enum UpdaterErrorCode {
    noAppBundle = 1,
    runningFromBuildFolder = 2,
    parentMissing = 3,
    parentNotWritable = 4,
    unsafeArchiveEntry = 5,
    incompleteBundle = 6,
    notInstalledAsBundle = 7,
    scriptNotStarted = 8,
    archiveTooLarge = 9,
};

VlxException updaterError(int code, const std::string& description) {
    return VlxException(Error("Updater", code, description));
}

// An unzip run that did not end well becomes unzip's exit status with its error text.
void throwUnlessUnzipSucceeded(const platform::IProcessRunner::Result& result) {
    if (!result.started) throw VlxException(Error("Updater", 0, result.error));
    if (result.exitCode == 0) return;
    std::string text = utf8::isValid(result.standardError) ? result.standardError : "Unknown unzip error";
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
    throw updaterError(result.exitCode, text);
}

// A random UUID in its 36-character upper-case text form.
std::string newUuid() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        std::ifstream urandom("/dev/urandom", std::ios::binary);
        urandom.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
        if (!urandom) throw VlxException(Error("Updater", 0, "No random source for a unique name"));
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kHex[bytes[i] >> 4];
        text += kHex[bytes[i] & 0x0F];
    }
    return text;
}

std::string parentFolder(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto parent = fs::path(path).parent_path().string();
    return parent.empty() ? "." : parent;
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool isRegularFile(const std::string& path, bool executable) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    return !executable || (st.st_mode & S_IXUSR) != 0;
}

std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool isTimeout(const std::string& error) {
    // libcurl's words for its time-out errors: connecting, and no bytes moving for too long.
    for (const char* words : {"timed out", "Timeout was reached", "Operation too slow"}) {
        if (error.find(words) != std::string::npos) return true;
    }
    return false;
}

// A JSON number with an integral value that fits a signed 64-bit integer.
std::optional<std::int64_t> integralNumber(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned() && value.get<std::uint64_t>() > std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        double d = value.get<double>();
        if (std::trunc(d) != d || d < -9.2233720368547758e18 || d >= 9.2233720368547758e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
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

// Moves a file or folder; across file systems it is copied and the original removed.
void moveItem(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) throw VlxException(Error::fromErrno(errno, "Cannot move " + from + " to " + to));
    std::error_code ec;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(to, ignored);
        throw VlxException(Error::fromErrorCode(ec, "Cannot copy " + from + " to " + to));
    }
    fs::remove_all(from, ec);
}

void writeFileAtomically(const std::string& path, const std::string& text) {
    std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) throw VlxException(Error::fromErrno(errno ? errno : EIO, "Cannot write " + temporary));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temporary.c_str());
        throw VlxException(Error::fromErrno(err, "Cannot write " + path));
    }
}

Updater::Platform withDefaults(Updater::Platform platform) {
    if (!platform.httpClient) platform.httpClient = std::make_shared<CurlHttpClient>();
    if (!platform.appBundle) platform.appBundle = platform::AppDirectoryBundle::main();
    if (!platform.processRunner) platform.processRunner = std::make_shared<platform::PosixProcessRunner>();
    if (!platform.workspace) platform.workspace = std::make_shared<platform::XdgWorkspace>(platform.processRunner);
    if (!platform.mainQueue) platform.mainQueue = MainQueue::get();
    if (!platform.exitApplication) platform.exitApplication = [] { std::exit(0); };
    return platform;
}

} // namespace

Updater::DistributionChannel Updater::DistributionChannel::appStore(std::optional<std::string> appStoreURL) {
    return DistributionChannel(true, std::move(appStoreURL));
}

Updater::DistributionChannel Updater::DistributionChannel::directArchive() { return DistributionChannel(false, {}); }

const std::string& Updater::updateEndpoint() {
    static const std::string endpoint = std::string("https://") + kUpdateHost + "/getupdate";
    return endpoint;
}

Updater::Updater(std::shared_ptr<IUpdaterCallback> callback, std::optional<DistributionChannel> distributionChannel,
                 std::function<void(double)> onProgress)
    : Updater(std::move(callback), std::move(distributionChannel), std::move(onProgress), Platform{}) {}

Updater::Updater(std::shared_ptr<IUpdaterCallback> callback, std::optional<DistributionChannel> distributionChannel,
                 std::function<void(double)> onProgress, Platform platform)
    : logger_(VlxComponent::vlxModule()->logger()),
      platform_(withDefaults(std::move(platform))),
      callback_(std::move(callback)),
      distributionChannel_(distributionChannel ? *distributionChannel : resolveDistributionChannel(*platform_.appBundle)),
      onProgress_(std::move(onProgress)),
      currentBuildNumber_(AppVersion::buildNumber(*platform_.appBundle)),
      latestVersion_(currentBuildNumber_) {}

Updater::DistributionChannel Updater::resolveDistributionChannel(const platform::IAppBundle& bundle) {
    // Only the receipt's presence counts; its contents are never read.
    std::string receipt = bundle.storeReceiptPath();
    if (!receipt.empty() && exists(receipt)) return DistributionChannel::appStore(appStoreURL(bundle));
    return DistributionChannel::directArchive();
}

std::optional<std::string> Updater::appStoreProductId(const platform::IAppBundle& bundle) {
    auto info = bundle.infoDictionary();
    auto it = info.find("AppStoreProductID");
    if (it == info.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<std::string> Updater::appStoreURL(const platform::IAppBundle& bundle) {
    auto productId = appStoreProductId(bundle);
    if (!productId || productId->empty()) return std::nullopt;
    // The identifier goes into the path unescaped: anything beyond the unreserved
    // characters would not make an address.
    for (unsigned char c : *productId) {
        if (!std::isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return std::nullopt;
    }
    return std::string(kStoreScheme) + "://" + kStoreCatalogueHost + "/app/id" + *productId;
}

void Updater::reportFailure() {
    if (callback_) callback_->onUpdateFailed();
}

void Updater::onMainThread(const std::function<void()>& work) {
    if (platform_.mainQueue->isMainThread()) {
        work();
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    platform_.mainQueue->post([&work, &done] {
        try {
            work();
        } catch (...) {
        }
        done.set_value();
    });
    finished.wait();
}

void Updater::checkForUpdates(bool autoInstall) {
    HttpRequest request;
    request.url = updateEndpoint();
    request.headers["User-Agent"] = AppVersion::userAgent();
    request.idleTimeout = platform_.requestTimeout;
    // The reply is a few fields; a reply without bound would be held whole.
    request.maxBodyBytes = kMaxUpdateInfoBytes;
    HttpResponse response = platform_.httpClient->get(request);
    if (!response.completed) {
        logger_->logMessage(isTimeout(response.error) ? "Update request timed out."
                                                      : "Update exception: " + logValue::oneLine(response.error));
        reportFailure();
        return;
    }
    if (response.status != 200) {
        logger_->logMessage("Can't check updates");
        reportFailure();
        return;
    }

    nlohmann::json reply;
    try {
        reply = nlohmann::json::parse(response.body);
    } catch (const nlohmann::json::exception& e) {
        logger_->logMessage(std::string("Update exception: ") + logValue::oneLine(e.what()));
        reportFailure();
        return;
    }
    if (!reply.is_object() && !reply.is_array()) {
        logger_->logMessage("Update exception: the reply's top level is neither an object nor an array");
        reportFailure();
        return;
    }
    if (!reply.is_object()) {
        logger_->logMessage("Can't read json");
        reportFailure();
        return;
    }

    auto target = reply.contains("targetBuild") ? integralNumber(reply.at("targetBuild")) : std::nullopt;
    auto url = reply.find("downloadUrl");
    auto sum = reply.find("shasum");
    if (!target || url == reply.end() || !url->is_string() || sum == reply.end() || !sum->is_string()) {
        logger_->logMessage("Missing required fields in update info");
        reportFailure();
        return;
    }
    latestVersion_ = *target;
    downloadUrl_ = url->get<std::string>();
    expectedHash_ = sum->get<std::string>();

    if (currentBuildNumber_ >= latestVersion_) {
        logger_->logMessage("Build version is up-to-date. Current: " + std::to_string(currentBuildNumber_) +
                            ", target: " + std::to_string(latestVersion_));
        if (callback_) callback_->onUpToDate();
        return;
    }

    logger_->logMessage("Update is required from v" + std::to_string(currentBuildNumber_) + " to v" +
                        std::to_string(latestVersion_) + " [" + distributionChannelDescription() + "]");
    if (callback_) callback_->onUpdateRequired();

    if (distributionChannel_.isAppStore()) {
        // The store delivers the build; the check itself opens nothing.
        if (callback_) {
            auto page = distributionChannel_.appStoreURL() ? distributionChannel_.appStoreURL()
                                                           : appStoreURL(*platform_.appBundle);
            callback_->onAppStoreUpdateAvailable(page);
        }
        return;
    }
    if (!autoInstall) return;

    // The archive and everything unpacked from it stay in a folder no other user can
    // enter or replace files in.
    std::unique_ptr<PrivateTempFolder> work;
    try {
        work = std::make_unique<PrivateTempFolder>(std::string(UpdateWorkFolders::prefix));
    } catch (const VlxException& e) {
        logger_->logMessage("Download failed: " + e.error().localizedDescription());
        reportFailure();
        return;
    }
    std::string destination = work->path() + "/vlx-update-" + std::to_string(latestVersion_) + ".zip";
    workFolder_ = work.get();
    downloadUpdate(destination);
    workFolder_ = nullptr;
}

void Updater::keepWorkFolder() {
    if (workFolder_) workFolder_->release();
}

void Updater::downloadUpdate(const std::string& destination) {
    if (distributionChannel_.isAppStore()) {
        logger_->logMessage("App Store build detected; opening App Store for update");
        auto page = distributionChannel_.appStoreURL() ? distributionChannel_.appStoreURL()
                                                       : appStoreURL(*platform_.appBundle);
        if (callback_) callback_->onAppStoreUpdateAvailable(page);
        openAppStore(page);
        return;
    }

    std::error_code ignored;
    fs::remove(destination, ignored);
    logger_->logMessage("Downloading update from " + logValue::oneLine(downloadUrl_) + "...");

    // Only web addresses: the client would otherwise read local files or other protocols.
    if (downloadUrl_.rfind("https://", 0) != 0 && downloadUrl_.rfind("http://", 0) != 0) {
        logger_->logMessage("Download failed: not an http(s) address: " + logValue::oneLine(downloadUrl_));
        reportFailure();
        return;
    }

    HttpRequest request;
    request.url = downloadUrl_;
    request.headers["User-Agent"] = AppVersion::userAgent();
    request.idleTimeout = platform_.requestTimeout;
    request.downloadPath = destination;
    std::uint64_t chunksReported = 0;
    request.onProgress = [this, &chunksReported](std::uint64_t received, std::optional<std::uint64_t> total) {
        const std::int64_t expected = total ? static_cast<std::int64_t>(*total) : -1;
        // One report per full 64 KiB chunk, however the bytes arrive.
        while ((chunksReported + 1) * kChunkSize <= received) {
            ++chunksReported;
            if (expected <= 0 || (!onProgress_ && !callback_)) continue;
            const auto receivedSoFar = static_cast<std::int64_t>(chunksReported * kChunkSize);
            const double progress = static_cast<double>(receivedSoFar) / static_cast<double>(expected);
            onMainThread([this, progress, receivedSoFar, expected] {
                if (onProgress_) onProgress_(progress);
                if (callback_) callback_->onDownloadProgress(receivedSoFar, expected);
            });
        }
    };
    HttpResponse response = platform_.httpClient->get(request);
    if (!response.completed) {
        // A transfer that ends before its announced length lands here too.
        logger_->logMessage("Download failed: " + logValue::oneLine(response.error));
        reportFailure();
        return;
    }
    if (onProgress_) onMainThread([this] { onProgress_(1.0); });
    logger_->logMessage("Update downloaded successfully");
    if (callback_) callback_->onDownloadFinished();

    std::string sum;
    try {
        sum = getFileHash(destination);
    } catch (const VlxException& e) {
        logger_->logMessage("Download failed: " + e.error().localizedDescription());
        reportFailure();
        return;
    }
    if (sum != expectedHash_) {
        logger_->logMessage("Wrong SHA256 checksum, got " + sum + ", expected: " + logValue::oneLine(expectedHash_));
        reportFailure();
        return;
    }

    logger_->logMessage("Checksum verified. Installing update...");
    try {
        installDownloadedUpdate(destination);
    } catch (const VlxException& e) {
        logger_->logMessage("Install failed: " + logValue::oneLine(e.error().localizedDescription()));
        reportFailure();
        // The refused build-folder update stays unpacked, shown in the file manager. Decided
        // by what happened, never by the error's code: unzip's exit statuses share numbers
        // with the installer's own codes.
        if (revealedNewBundle_) keepWorkFolder();
        return;
    } catch (const std::exception& e) {
        logger_->logMessage("Install failed: " + logValue::oneLine(Error::fromException(e).localizedDescription()));
        reportFailure();
        return;
    }
    // The updater script removes the work folder once the new build is in place; it is
    // released before the application is told to end, which removes the folders still held.
    keepWorkFolder();
    logger_->logMessage("Update installed successfully. Restarting...");
    if (callback_) callback_->onUpdateInstalled();
    relaunchApp();
}

std::string Updater::getFileHash(const std::string& fileURL) {
    platform::FileDescriptor fd(::open(fileURL.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw VlxException(Error::fromErrno(errno, "Cannot read " + fileURL));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw VlxException(Error("Updater", 0, "SHA-256 is not available"));
    }
    std::vector<char> buffer(kChunkSize);
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            throw VlxException(Error::fromErrno(errno, "Cannot read " + fileURL));
        }
        if (got == 0) break;
        EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx.get(), digest, &length);
    std::string text;
    char pair[3];
    for (unsigned int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02hhx", digest[i]);
        text += pair;
    }
    return text;
}

void Updater::openAppStore(const std::optional<std::string>& url) {
    if (!url) {
        logger_->logMessage("App Store URL is missing; cannot open store page");
        reportFailure();
        return;
    }
    platform_.mainQueue->post([workspace = platform_.workspace, page = *url] { workspace->open(page); });
}

void Updater::installDownloadedUpdate(const std::string& archivePath) {
    const std::string workFolder = parentFolder(archivePath);
    const std::string unpackFolder = workFolder + "/vlx-update-" + newUuid();
    std::error_code ec;
    fs::create_directory(unpackFolder, ec);
    if (ec) throw VlxException(Error::fromErrorCode(ec, "Cannot create " + unpackFolder));

    checkArchiveEntries(archivePath);
    unzipArchive(archivePath, unpackFolder);

    auto newBundle = firstAppBundle(unpackFolder);
    if (!newBundle) throw updaterError(noAppBundle, "No .app bundle found in archive");
    if (!isRegularFile(*newBundle + "/Contents/Info.json", false)) {
        throw updaterError(incompleteBundle, "The .app bundle in the archive has no Contents/Info.json");
    }
    if (!isRegularFile(*newBundle + "/Contents/bin/vantrel", true)) {
        throw updaterError(incompleteBundle, "The .app bundle in the archive has no executable Contents/bin/vantrel");
    }

    const std::string currentApp = platform_.appBundle->bundlePath();
    if (currentApp.empty()) throw updaterError(notInstalledAsBundle, "The running program is not an installed .app bundle");
    logger_->logMessage("Current app location: " + currentApp);

    const std::string parent = parentFolder(currentApp);
    // A build folder is the developer's, not an installation: CMake's here, Xcode's by name.
    if (currentApp.find("DerivedData") != std::string::npos || currentApp.find("Build/Products") != std::string::npos ||
        exists(parent + "/CMakeCache.txt")) {
        logger_->logMessage("Running from Xcode. Opening update in Finder instead...");
        platform_.workspace->revealInFileManager(*newBundle);
        revealedNewBundle_ = true;
        throw updaterError(runningFromBuildFolder,
                           "Cannot update when running from Xcode. Drag the new app to Applications manually.");
    }

    const std::string target = currentApp;
    struct stat st {};
    if (::stat(parent.c_str(), &st) != 0) throw updaterError(parentMissing, "Parent directory does not exist: " + parent);
    if (::access(parent.c_str(), W_OK) != 0) throw updaterError(parentNotWritable, "No write permission for: " + parent);

    const std::string staged = parent + "/.vlx-update-staged-" + newUuid() + ".app";
    moveItem(*newBundle, staged);
    logger_->logMessage("Staged new app at: " + staged);
    try {
        launchUpdaterScript(currentApp, staged, target, workFolder);
    } catch (...) {
        // Nothing will swap it in: leave the installation folder as it was.
        fs::remove_all(staged, ec);
        throw;
    }
}

const std::string& Updater::updaterScriptText() {
    static const std::string text = R"SCRIPT(#!/bin/bash
# Puts a staged vantrel.app in place of the installed one once the running build has
# ended, then starts whichever build is installed. Paths arrive only as arguments:
#   $1 process id of the running build   $2 its bundle          $3 the staged bundle
#   $4 where the new bundle goes         $5 a free place beside it for the old bundle
#   $6 the private work folder holding this script, removed at the end
exec </dev/null >/dev/null 2>&1
pid="$1" current="$2" staged="$3" target="$4" aside="$5" work="$6"

# True while the process lives; a zombie has ended too.
running() {
    local stat
    stat="$(< "/proc/$pid/stat")" || return 1
    stat="${stat##*) }"
    [[ "${stat%% *}" != Z ]]
}

tries=0
while running; do
    if (( ++tries > 600 )); then
        # The old build did not end within a minute: leave the installation as it is.
        rm -rf -- "$staged" "$work"
        exit 1
    fi
    sleep 0.1
done

installed="$current"
if [[ ! -e "$current" ]] || mv -T -- "$current" "$aside"; then
    if mv -T -- "$staged" "$target"; then
        installed="$target"
        rm -rf -- "$aside"
    elif [[ -e "$aside" ]]; then
        # The new build could not be moved in: put the old one back.
        mv -T -- "$aside" "$current"
    fi
fi
rm -rf -- "$staged" "$work"
if [[ -x "$installed/Contents/bin/vantrel" ]]; then
    "$installed/Contents/bin/vantrel" &
fi
exit 0
)SCRIPT";
    return text;
}

void Updater::launchUpdaterScript(const std::string& currentAppPath, const std::string& stagedAppPath,
                                  const std::string& targetAppPath, const std::string& workFolder) {
    const std::string aside = parentFolder(currentAppPath) + "/.vlx-update-old-" + newUuid() + ".app";
    const std::string script = workFolder + "/vlx-updater-" + newUuid() + ".sh";
    writeFileAtomically(script, updaterScriptText());

    std::string error;
    int pid = platform_.processRunner->launchDetached(
        kBash, {script, std::to_string(::getpid()), currentAppPath, stagedAppPath, targetAppPath, aside, workFolder},
        &error);
    if (pid < 0) throw updaterError(scriptNotStarted, "Cannot start the updater script: " + error);
    logger_->logMessage("Updater script launched. Terminating app for update...");
}

void Updater::checkArchiveEntries(const std::string& archivePath) {
    auto list = [&](const std::vector<std::string>& arguments) {
        auto result = platform_.processRunner->runCapturingOutput(kUnzip, arguments);
        throwUnlessUnzipSucceeded(result);
        return result.standardOutput;
    };
    const auto names = splitLines(list({"-Z1", archivePath}));
    // The long listing tells links from files; its entry lines end with the names, in order.
    const auto detailsText = list({"-Z", "-s", archivePath});
    const auto details = splitLines(detailsText);

    // A small archive may unpack to far more than it weighs: refuse it before unzip fills the disk.
    const auto total = UnpackedSizeLimit::listedTotal(detailsText);
    if (!total) throw updaterError(archiveTooLarge, "Unreadable archive listing: no uncompressed total");
    if (auto why = UnpackedSizeLimit::refusal(*total, parentFolder(archivePath)); !why.empty()) {
        throw updaterError(archiveTooLarge, why);
    }

    std::set<std::string> seen;
    size_t line = 0;
    for (const auto& name : names) {
        std::string reason = unsafeNameReason(name);
        if (!reason.empty()) throw updaterError(unsafeArchiveEntry, "Unsafe archive entry (" + reason + "): " + name);
        std::string key = name;
        while (key.size() > 1 && key.back() == '/') key.pop_back();
        if (!seen.insert(key).second) throw updaterError(unsafeArchiveEntry, "Unsafe archive entry (duplicate): " + name);

        while (line < details.size() && !details[line].ends_with(" " + name)) ++line;
        if (line == details.size()) throw updaterError(unsafeArchiveEntry, "Unreadable archive listing at: " + name);
        char type = details[line++].front();
        if (type != '-' && type != 'd') {
            throw updaterError(unsafeArchiveEntry,
                               std::string("Unsafe archive entry (") + (type == 'l' ? "link" : "special file") + "): " + name);
        }
    }
}

void Updater::unzipArchive(const std::string& archivePath, const std::string& destination) {
    throwUnlessUnzipSucceeded(platform_.processRunner->runCapturingOutput(kUnzip, {"-q", archivePath, "-d", destination}));
}

std::optional<std::string> Updater::firstAppBundle(const std::string& folder) {
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".app") return it->path().string();
    }
    return std::nullopt;
}

void Updater::relaunchApp() {
    // The script starts the new build once this process has ended; starting anything
    // here would run the old build again.
    TaskExecutor::shared().detach(TaskExecutor::Priority::userInitiated,
                                  [queue = platform_.mainQueue, exitApplication = platform_.exitApplication] {
                                      std::this_thread::sleep_for(kExitDelay);
                                      queue->post(exitApplication);
                                  });
}

} // namespace vlx
