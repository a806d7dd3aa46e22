/*
 * Reports exceptions that escaped workers and queues, one line each, to the logger last set or
 * else to standard error. The logger sits in a process-wide state guarded by a mutex and is held
 * as a weak reference. report builds the line before taking the lock and writes it after releasing
 * the lock.
 */
#include "core/ExceptionSink.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "core/LogValue.h"

namespace vlx {

namespace {

struct SinkState {
    std::mutex mutex;
    std::weak_ptr<ILogger> logger;
};

SinkState& state() {
    // Never destroyed: detached workers may still report while static objects go away at exit.
    static SinkState* sink = std::make_unique<SinkState>().release();
    return *sink;
}

// Rethrowing the pointer is the only way to learn the exception's type; a null pointer and
// anything not derived from std::exception both give "unknown exception".
std::string messageOf(const std::exception_ptr& error) {
    if (!error) return "unknown exception";
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        // Whatever escaped may be a parser's error quoting its input.
        return logValue::parserError(e.what());
    } catch (...) {
        return "unknown exception";
    }
}

}  // namespace

void ExceptionSink::setLogger(const std::shared_ptr<ILogger>& logger) {
    std::lock_guard lock(state().mutex);
    state().logger = logger;
}

void ExceptionSink::report(std::string_view where, std::exception_ptr error) {
    const std::string line = std::string(where) + " ended with an exception: " + messageOf(error);
    std::shared_ptr<ILogger> logger;
    {
        std::lock_guard lock(state().mutex);
        // The mutex is held only while taking a strong reference, so the write runs unlocked and a
        // slow write never blocks setLogger.
        logger = state().logger.lock();
    }
    if (logger) {
        try {
            logger->logMessage(line);
            return;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "Log write failed: %s\n", e.what());
        } catch (...) {
            std::fprintf(stderr, "Log write failed: unknown exception\n");
        }
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace vlx
