#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/ILoginItems.h"

namespace vlx::test {

// Login items that record each request as "add <program>" / "remove <program>" and
// answer with a scripted error (none by default).
class RecordingLoginItems : public platform::ILoginItems {
public:
    void failWith(std::error_code error);
    std::error_code add(const std::string& program) override;
    std::error_code remove(const std::string& program) override;
    std::vector<std::string> requests() const;

private:
    mutable std::mutex mutex_;
    std::error_code error_;
    std::vector<std::string> requests_;
};

}  // namespace vlx::test
