#pragma once

#include <memory>
#include <string>

#include "platform/IAppBundle.h"

namespace vlx::platform {

// An application directory on disk. Info.json is read again on every access.
class AppDirectoryBundle : public IAppBundle {
public:
    explicit AppDirectoryBundle(std::string bundlePath);

    // The bundle the running program belongs to: the nearest folder "*.app" holding
    // Contents/Info.json above /proc/self/exe; a bundle with an empty path when none.
    static std::shared_ptr<IAppBundle> main();
    // Replaces what main() answers (tests and tools that run outside a bundle).
    static void setMain(std::shared_ptr<IAppBundle> bundle);
    // The bundle folder containing path, or "".
    static std::string findBundleAbove(const std::string& path);

    std::string bundlePath() const override { return bundlePath_; }
    nlohmann::json infoDictionary() const override;
    std::string resourcesPath() const override;
    std::string executablePath() const override;
    std::string storeReceiptPath() const override;

private:
    const std::string bundlePath_;
};

}  // namespace vlx::platform
