/*
 * Records each add or remove request in order and answers it with the error set by failWith. That
 * error applies to both calls and stays until changed; a default error_code means success.
 */
#include "doubles/RecordingLoginItems.h"

namespace vlx::test {

void RecordingLoginItems::failWith(std::error_code error) {
    std::lock_guard lock(mutex_);
    error_ = error;
}

std::error_code RecordingLoginItems::add(const std::string& program) {
    std::lock_guard lock(mutex_);
    requests_.push_back("add " + program);
    return error_;
}

std::error_code RecordingLoginItems::remove(const std::string& program) {
    std::lock_guard lock(mutex_);
    requests_.push_back("remove " + program);
    return error_;
}

std::vector<std::string> RecordingLoginItems::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace vlx::test
