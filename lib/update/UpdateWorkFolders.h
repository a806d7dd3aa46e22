#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vlx {

// The private folders updates are downloaded and unpacked in: the temporary folder's
// "vlx-update-" followed by the six letters or digits mkdtemp chooses.
class UpdateWorkFolders {
public:
    static constexpr std::string_view prefix = "vlx-update-";

    // Removes the work folders earlier runs left in tempDir (a run that ended during a
    // download, or was killed): only folders, not links, owned by this user with mode
    // 0700 and named as above, and none this process still holds. Returns how many.
    static std::size_t removeStale(const std::string& tempDir);

    // True for a name this class gives its folders.
    static bool isWorkFolderName(std::string_view name);

    // Removes the bundles updates left beside the installed bundle at bundlePath (one
    // staged or set aside when an update was cut short): folders, not links, of this user
    // named ".vlx-update-staged-*.app" or ".vlx-update-old-*.app", and none a running
    // updater script still holds; none while an update's trial file that no live script
    // holds lies beside them.
    // Returns how many.
    static std::size_t removeStaleBundles(const std::string& bundlePath);
};

}  // namespace vlx
