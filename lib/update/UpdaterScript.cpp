#include "update/UpdaterScript.h"

#include <unistd.h>

#include "core/Error.h"
#include "platform/files/AtomicFile.h"
#include "update/UpdatePaths.h"
#include "update/UpdaterError.h"

namespace vlx {

namespace {

constexpr const char* kBash = "/bin/bash";

}  // namespace

const std::string& UpdaterScript::text() {
    static const std::string text = R"SCRIPT(#!/bin/bash
# Puts a staged vantrel.app in place of the installed one once the running build has
# ended, then starts whichever build is installed. Paths arrive only as arguments:
#   $1 process id of the running build   $2 its bundle          $3 the staged bundle
#   $4 where the new bundle goes         $5 a free place beside it for the old bundle
#   $6 the private work folder holding this script, removed at the end
exec </dev/null >/dev/null 2>&1
pid="$1" current="$2" staged="$3" target="$4" aside="$5" work="$6"

# True while the process lives; a zombie has ended too.
running() {
    local stat
    stat="$(< "/proc/$pid/stat")" || return 1
    stat="${stat##*) }"
    [[ "${stat%% *}" != Z ]]
}

tries=0
while running; do
    if (( ++tries > 600 )); then
        # The old build did not end within a minute: leave the installation as it is.
        rm -rf -- "$staged" "$work"
        exit 1
    fi
    sleep 0.1
done

installed="$current"
if [[ ! -e "$current" ]] || mv -T -- "$current" "$aside"; then
    if mv -T -- "$staged" "$target"; then
        installed="$target"
        rm -rf -- "$aside"
    elif [[ -e "$aside" ]]; then
        # The new build could not be moved in: put the old one back.
        mv -T -- "$aside" "$current"
    fi
fi
rm -rf -- "$staged" "$work"
if [[ -x "$installed/Contents/bin/vantrel" ]]; then
    "$installed/Contents/bin/vantrel" &
fi
exit 0
)SCRIPT";
    return text;
}

void UpdaterScript::launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                           const std::string& stagedAppPath, const std::string& targetAppPath,
                           const std::string& workFolder) {
    const std::string aside =
        UpdatePaths::parentFolder(currentAppPath) + "/.vlx-update-old-" + UpdatePaths::newUuid() + ".app";
    const std::string script = workFolder + "/vlx-updater-" + UpdatePaths::newUuid() + ".sh";
    // Run through bash, never executed itself: it needs no execute permission.
    if (auto ec = platform::AtomicFile::write(script, text(), 0600)) {
        throw VlxException(Error::fromErrorCode(ec, "Cannot write " + script));
    }

    std::string error;
    int pid = processRunner.launchDetached(
        kBash, {script, std::to_string(::getpid()), currentAppPath, stagedAppPath, targetAppPath, aside, workFolder},
        &error);
    if (pid < 0)
        throw UpdaterError::exception(UpdaterError::scriptNotStarted, "Cannot start the updater script: " + error);
}

}  // namespace vlx
