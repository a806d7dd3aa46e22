// Traces one host the way the application does and prints the report, one log line per
// output line, once the completion has run on the main queue.
#include <cstdio>
#include <future>
#include <iostream>
#include <memory>

#include "core/IMainQueue.h"
#include "core/TaskExecutor.h"
#include "diagnostics/SwiftTraceroute.h"
#include "doubles/RecordingLogger.h"
#include "support/TempEnv.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s HOST\n", argv[0]);
        return 2;
    }
    vlx::test::TempEnv env;
    auto logger = std::make_shared<vlx::test::RecordingLogger>();
    std::promise<bool> done;
    auto finished = done.get_future();
    vlx::SwiftTraceroute(logger).traceRoute(argv[1],
                                            [&done] { done.set_value(vlx::MainQueue::get()->isMainThread()); });
    const bool onMain = finished.get();
    vlx::TaskExecutor::shared().waitIdle();
    for (const auto& line : logger->messages()) std::cout << line << '\n';
    if (!onMain) {
        std::cerr << "completion did not run on the main queue\n";
        return 1;
    }
    return 0;
}
