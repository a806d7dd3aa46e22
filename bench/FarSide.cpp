/*
 * Runs the far-side servers in a child process, which is this executable again with --upstreams
 * and a ports file. The parent polls the file for three ports. The child starts the servers,
 * writes their ports through a temporary file and rename, then sleeps while the servers' threads
 * work.
 */
#include "FarSide.h"

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "BenchSettings.h"
#include "BulkSource.h"
#include "FastUpstream.h"
#include "support/OriginHttpServer.h"
#include "support/TempEnv.h"

namespace vlx::bench {

FarSide::FarSide(const std::string& workFolder) {
    char self[4096] = {};
    // readlink adds no terminator; the zeroed buffer and the size minus one leave one.
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) throw std::runtime_error("no /proc/self/exe");
    const std::string portsFile = workFolder + "/ports";
    process_ = std::make_unique<test::ChildProcess>(self, std::vector<std::string>{"--upstreams", portsFile});
    // Up to 200 polls 50 ms apart, about ten seconds. sscanf leaves the ports at 0 until the file
    // holds numbers.
    for (int i = 0; i < 200 && !stubPort_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::sscanf(test::readFile(portsFile).c_str(), "%d %d %d", &stubPort_, &bulkPort_, &originPort_);
    }
    if (!stubPort_) throw std::runtime_error("the tunnel stub, bulk source and origin did not start");
}

int FarSide::serve(const std::string& portsFile) {
    // Goes with the bench even when the bench is killed before its destructors run.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A parent id of 1 means the bench has already gone, perhaps before prctl took effect, so no
    // death signal would ever come.
    if (::getppid() == 1) return 1;
    FastUpstream stub(basicValue, 4);
    BulkSource bulk(2);
    test::OriginHttpServer origin(test::OriginHttpServer::Mode::keepAlive, originBody);
    test::writeFile(portsFile + ".tmp", std::to_string(stub.port()) + " " + std::to_string(bulk.port()) + " " +
                                            std::to_string(origin.port()) + "\n");
    // The rename makes the whole line appear at once, so the parent never reads part of it.
    std::rename((portsFile + ".tmp").c_str(), portsFile.c_str());
    // Only signals wake pause; the servers keep running on their own threads until the process is
    // killed.
    for (;;) ::pause();
}

}  // namespace vlx::bench
