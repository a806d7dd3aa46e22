#pragma once

#include <string>

namespace vlx::test {

// A folder on a small tmpfs of its own, filled to the last block, so that every write
// there fails with "No space left on device". Needs the right to mount (root, or a mount
// namespace that allows it); without it available() is false and the folder is not made.
// The mount lives in a mount namespace private to the calling thread and goes with the
// object.
class FullFolder {
public:
    explicit FullFolder(std::string path);
    ~FullFolder();
    FullFolder(const FullFolder&) = delete;
    FullFolder& operator=(const FullFolder&) = delete;

    bool available() const { return mounted_; }
    // Why it is not available.
    const std::string& reason() const { return reason_; }

private:
    std::string path_;
    bool mounted_ = false;
    std::string reason_;
};

}  // namespace vlx::test
