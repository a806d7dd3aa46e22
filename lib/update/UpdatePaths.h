#pragma once

#include <string>
#include <string_view>

namespace vlx {

// The names the updater gives its folders, bundles and script.
class UpdatePaths {
public:
    // The new bundle beside the installed one until it is swapped in.
    static constexpr std::string_view stagedBundlePrefix = ".vlx-update-staged-";
    // The old bundle, put aside by one rename at a time where the system cannot exchange
    // the two in one step.
    static constexpr std::string_view oldBundlePrefix = ".vlx-update-old-";
    // Beside the bundles while a new build proves itself: written by the updater script
    // before the swap, removed once the outcome stands. The launcher there settles a trial
    // whose script was cut short.
    static constexpr std::string_view trialFileName = ".vlx-update-trial";

    // "<folder>/<prefix><new UUID>.app"; throws as newUuid() does.
    static std::string newBundlePath(const std::string& folder, std::string_view prefix);
    // A random UUID in its 36-character upper-case text form; throws VlxException when
    // there is no random source.
    static std::string newUuid();
    // The folder holding path (trailing slashes ignored); "." for a bare name.
    static std::string parentFolder(std::string path);
};

}  // namespace vlx
