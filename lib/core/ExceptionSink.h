#pragma once

#include <exception>
#include <memory>
#include <string_view>

#include "core/ILogger.h"

namespace vlx {

// Where an exception that escapes a worker or a queue is reported, once, with its
// message: the application's log once the application has set it, standard error until
// then. One sink for the process, since workers and queues sit below the service container.
class ExceptionSink {
public:
    // Sends later reports to logger; held weakly, so that once it is gone reports go to
    // standard error again.
    static void setLogger(const std::shared_ptr<ILogger>& logger);
    // Writes one line: where, then the exception's what() or "unknown exception".
    static void report(std::string_view where, std::exception_ptr error);
};

}  // namespace vlx
