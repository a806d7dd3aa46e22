#pragma once

#include <string>

#include "core/Error.h"

namespace vlx {

// The installer's own errors, in the domain "Updater". An unzip failure carries unzip's
// exit status as its code instead, so codes may coincide with unzip's.
class UpdaterError {
public:
    enum Code {
        noAppBundle = 1,
        runningFromBuildFolder = 2,
        parentMissing = 3,
        parentNotWritable = 4,
        unsafeArchiveEntry = 5,
        incompleteBundle = 6,
        notInstalledAsBundle = 7,
        scriptNotStarted = 8,
        archiveTooLarge = 9,
        noInstanceLock = 10,
    };

    // The exception carrying an error of this domain with code and description.
    static VlxException exception(int code, const std::string& description);
};

}  // namespace vlx
