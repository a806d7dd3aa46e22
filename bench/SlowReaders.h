#pragma once

#include <cstddef>
#include <string>

#include <sys/types.h>

namespace vlx::bench {

struct SlowReaderLoad {
    int readers = 1000;
    int bytesPerSecond = 4096;  // what each reader takes from its socket
    double holdSeconds = 10;    // how long they read
    double afterSeconds = 5;    // how long after they leave the memory is read again
};

struct SlowReaderStats {
    int requested = 0;             // readers the load asked for
    int opened = 0;                // readers whose request was sent
    int answered200 = 0;           // readers whose answer began with a 200 status line
    int endedEarly = 0;            // readers whose connection ended or failed while reading
    size_t idleRss = 0;            // the proxy's resident memory before the readers came
    size_t peakRss = 0;            // the highest sample while they read
    size_t afterRss = 0;           // afterSeconds after the last one left
    double receivedPerReader = 0;  // bytes each reader took on average

    // Every reader got a 200 and kept reading to the end.
    bool valid() const { return opened > 0 && opened == requested && answered200 == opened && endedEarly == 0; }
};

// Readers that each GET url (an absolute URI) through the proxy at entryPort and then
// read a few bytes per second, so that the proxy holds what the remote sends faster; the
// resident memory of proxyPid is sampled before, while they read, and after they leave.
SlowReaderStats measureSlowReaders(int entryPort, pid_t proxyPid, const std::string& url, const SlowReaderLoad& load);

}  // namespace vlx::bench
