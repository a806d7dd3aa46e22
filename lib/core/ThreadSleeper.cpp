/*
 * Blocks the calling thread for a duration; shared hands out one sleeper made on first call.
 */
#include <thread>

#include "core/ISleeper.h"

namespace vlx {

void ThreadSleeper::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

std::shared_ptr<ISleeper> ThreadSleeper::shared() {
    static auto sleeper = std::make_shared<ThreadSleeper>();
    return sleeper;
}

}  // namespace vlx
