/*
 * Raises the process's soft open-file limit to its hard limit and returns a log line with the
 * limit in force.
 */
#include "proxy/OpenFileLimit.h"

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace vlx {

std::string OpenFileLimit::raiseToHard() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return std::string("Open-file limit unknown: ") + std::strerror(errno);
    }
    std::string failure;
    if (limit.rlim_cur < limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) {
            limit = raised;
        } else {
            // The old soft limit stays in force and is reported with the reason, e.g. "Open-file
            // limit: 1024 (raising it failed: ...)".
            failure = std::string(" (raising it failed: ") + std::strerror(errno) + ")";
        }
    }
    const std::string figure = limit.rlim_cur == RLIM_INFINITY ? "unlimited" : std::to_string(limit.rlim_cur);
    return "Open-file limit: " + figure + failure;
}

}  // namespace vlx
