/*
 * Runs a real squid for tests in one of two roles: an authenticating remote proxy, or a relay that
 * sends everything to a parent proxy. Each role is set up in a temporary folder that any user may
 * enter. Each constructor passes a config callback to start, which appends that role's rules to
 * commonConfig for the reserved port, writes squid.conf and has peer_ launch squid. The access log
 * and squid's own logs are read back from the same folder, and waitForAccessLines polls the access
 * log until enough request lines appear.
 */
#include "support/SquidProcess.h"

#include <chrono>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <stdlib.h>

#include "support/TempEnv.h"

namespace vlx::test {

namespace {

constexpr const char* authHelper = "/usr/lib/squid/basic_ncsa_auth";

std::string makeTemporaryFolder() {
    // Not under the test's own TMPDIR: that lies in a private (0700) home that squid's
    // user cannot enter.
    std::string pattern = "/tmp/vlx-squid-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the real path of the new folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for squid");
    // Squid drops to its own user, which must read its password file and write its logs here.
    std::filesystem::permissions(pattern, std::filesystem::perms::all);
    return pattern;
}

// One "user:hash" line per user, the hash made by openssl as htpasswd would.
std::string passwordFile(const std::string& directory, const SquidProcess::Credentials& users) {
    std::string text;
    for (const auto& [user, password] : users) {
        const std::string hashPath = directory + "/hash-" + user;
        // The hash is read back from hashPath, and its trailing line ends are stripped, so each
        // user takes exactly one line of the password file.
        if (ChildProcess::run("openssl", {"passwd", "-apr1", password}, hashPath) != 0) {
            throw std::runtime_error("openssl passwd failed");
        }
        std::string hash = readFile(hashPath);
        while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
        text += user + ":" + hash + "\n";
    }
    const std::string path = directory + "/passwd";
    writeFile(path, text);
    // Group and others may read the file so that squid's own user can read it; only the owner may
    // write it.
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
    return path;
}

}  // namespace

SquidProcess::SquidProcess(const Credentials& users, const std::string& extraRules)
    : peer_("squid", makeTemporaryFolder()) {
    const std::string& directory = peer_.directory();
    const std::string passwords = passwordFile(directory, users);
    start([&](int port) {
        std::string text = commonConfig(port, directory, "vlx-test");
        text += "access_log stdio:" + directory + "/access.log squid\n";
        text += std::string("auth_param basic program ") + authHelper + " " + passwords + "\n";
        text += "auth_param basic children 2 startup=1\n";
        // squid applies the first http_access rule that matches, so the order matters. Non-local
        // clients are refused first, then extraRules apply, then authenticated clients are let in,
        // and everything else is denied.
        text += "acl authenticated proxy_auth REQUIRED\n";
        text += "http_access deny !localhost\n";
        text += extraRules;
        text += "http_access allow authenticated\n";
        text += "http_access deny all\n";
        return text;
    });
}

SquidProcess::SquidProcess(const Chaining& chaining) : peer_("squid", makeTemporaryFolder()) {
    const std::string& directory = peer_.directory();
    start([&](int port) {
        std::string text = commonConfig(port, directory, "vlx-chain");
        // Logging per request would slow squid, which no operator of a busy relay does.
        text += "access_log none\n";
        text += "http_access allow localhost\n";
        text += "http_access deny all\n";
        // login= makes squid send these Basic credentials to the parent. no-query and no-digest
        // stop squid from probing the parent, and the 0 is the unused ICP port.
        text += "cache_peer 127.0.0.1 parent " + std::to_string(chaining.parentPort) +
                " 0 no-query no-digest default login=" + chaining.user + ":" + chaining.password + "\n";
        // Forbids squid from contacting any target itself, so every request and tunnel has to go
        // through the parent.
        text += "never_direct allow all\n";
        text += "max_filedescriptors " + std::to_string(chaining.maxDescriptors) + "\n";
        return text;
    });
}

void SquidProcess::start(const std::function<std::string(int port)>& config) {
    const std::string configPath = peer_.directory() + "/squid.conf";
    // -N keeps squid in the foreground and -f points it at the config written just before; the
    // 20-second limit and log() are handed to peer_.start together with this builder.
    peer_.start(
        [&](int port) {
            // The config is written from the port that this callback receives, so it names the
            // same port that squid is then started on.
            writeFile(configPath, config(port));
            // A service name of its own, so that parallel squids share nothing.
            return PeerProcess::Command{"squid", {"-N", "-n", "vlxtest" + std::to_string(port), "-f", configPath}};
        },
        std::chrono::seconds(20), [this] { return log(); });
}

// This is empty until squid has logged something, because readFile gives "" for a missing file.
std::string SquidProcess::accessLog() const { return readFile(peer_.directory() + "/access.log"); }

std::vector<std::string> SquidProcess::waitForAccessLines(size_t count) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // The whole log is re-read on each round, so the list is rebuilt from scratch rather than
        // appended to.
        lines.clear();
        std::istringstream text(accessLog());
        for (std::string line; std::getline(text, line);) {
            // Connections that sent nothing at all (the start-up probe) are not requests.
            if (line.find("error:transaction-end-before-headers") == std::string::npos) lines.push_back(line);
        }
        // At the 10-second deadline it returns whatever it has, so callers must check the size.
        // For example, asking for 3 lines when only 2 are logged gives those 2 after about 10 s,
        // polled every 20 ms.
        if (lines.size() >= count || std::chrono::steady_clock::now() > deadline) return lines;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// pid_filename none stops parallel squids from competing for one PID file. The cache_log placed in
// directory is also what log() reads back.
std::string SquidProcess::commonConfig(int port, const std::string& directory, const std::string& hostname) {
    std::string text = "http_port 127.0.0.1:" + std::to_string(port) + "\n";
    text += "visible_hostname " + hostname + "\n";
    text += "pid_filename none\n";
    text += "cache deny all\n";
    text += "cache_mem 0 MB\n";
    text += "cache_store_log none\n";
    text += "cache_log " + directory + "/cache.log\n";
    text += "coredump_dir " + directory + "\n";
    text += "pinger_enable off\n";
    text += "shutdown_lifetime 0 seconds\n";
    return text;
}

std::string SquidProcess::log() const {
    // Either file may be missing; readFile turns a missing file into an empty part, so the text
    // may be partial or empty.
    return readFile(peer_.directory() + "/stdout.log") + readFile(peer_.directory() + "/cache.log");
}

}  // namespace vlx::test
