#include "update/UpdaterScript.h"

#include <sys/syscall.h>
#include <unistd.h>

#include "core/Error.h"
#include "platform/files/AtomicFile.h"
#include "update/UpdatePaths.h"
#include "update/UpdaterError.h"

namespace vlx {

namespace {

constexpr const char* kBash = "/bin/bash";

// The number the script's one-step swap calls; empty where this system has no such call.
std::string renameat2Number() {
#ifdef SYS_renameat2
    return std::to_string(SYS_renameat2);
#else
    return {};
#endif
}

}  // namespace

const std::string& UpdaterScript::text() {
    static const std::string text = R"SCRIPT(#!/bin/bash
# Puts a staged vantrel.app in place of the installed one once the running build has
# ended, starts it and keeps the previous bundle until the new build holds the
# single-instance lock; a new build that does not is replaced by the previous one again.
# Paths arrive only as arguments:
#   $1 process id of the running build   $2 its bundle          $3 the staged bundle
#   $4 where the new bundle goes         $5 a free place beside it for the old bundle
#   $6 the private work folder holding this script, removed at the end
#   $7 the single-instance lock file     $8 the note left when the new build failed
#   $9 the new build's number            $10 seconds the new build has to take the lock
#   $11 the system call number of renameat2, empty where there is none
exec </dev/null >/dev/null 2>&1
pid="$1" current="$2" staged="$3" target="$4" aside="$5" work="$6"
lock="$7" note="$8" build="$9" patience="${10}" renameat2="${11}"

# Bundles this script still needs carry its flock, so a build starting meanwhile does not
# clean them up as left over. A rename keeps the lock with the folder.
# Waited for: someone looking at them holds the lock only for a moment.
exec 8<"$staged" 9<"$current"
flock -w 10 8
flock -w 10 9

# Swaps two folders in one step (renameat2 with RENAME_EXCHANGE, through perl, which every
# Debian system has), so the installed bundle's path never stands empty, not even for the
# moment between two renames that a kill -9 could hit. False where it cannot: the caller
# then moves them one at a time.
exchange() {
    [[ -n "$renameat2" && -x /usr/bin/perl ]] || return 1
    /usr/bin/perl -e 'exit(syscall(0 + $ARGV[0], -100, $ARGV[1], -100, $ARGV[2], 2) == 0 ? 0 : 1)' \
        "$renameat2" "$1" "$2"
}

# True while the process lives; a zombie has ended too.
alive() {
    local stat
    stat="$(< "/proc/$1/stat")" || return 1
    stat="${stat##*) }"
    [[ "${stat%% *}" != Z ]]
}

# Starts a build without this script's locks; its process id lands in started.
start() {
    started=0
    [[ -x "$1/Contents/bin/vantrel" ]] || return 1
    "$1/Contents/bin/vantrel" 8<&- 9<&- &
    started=$!
}

# True once the started build holds the instance lock: it writes its process id into the
# lock file only after taking it.
holds_lock() {
    local holder
    holder="$(< "$lock")" || return 1
    [[ "$holder" == "$started" ]]
}

# Waits for the started build to take the lock; false when it ended or ran out of time.
proves_itself() {
    # By the clock: the checks themselves take time, more so on a loaded machine.
    local deadline=$(( SECONDS + patience ))
    while (( SECONDS < deadline )); do
        holds_lock && return 0
        alive "$started" || return 1
        sleep 0.1
    done
    holds_lock
}

stop_started() {
    local tries=0
    kill -TERM "$started"
    while alive "$started" && (( tries++ < 50 )); do sleep 0.1; done
    kill -KILL "$started"
    wait "$started"
}

tries=0
while alive "$pid"; do
    if (( ++tries > 600 )); then
        # The old build did not end within a minute: leave the installation as it is.
        rm -rf -- "$staged" "$work"
        exit 1
    fi
    sleep 0.1
done

installed="$current" swapped=0
if [[ "$current" == "$target" && -d "$current" ]] && exchange "$staged" "$current"; then
    # The old bundle now stands at the staged name, still under this script's lock.
    aside="$staged" installed="$target" swapped=1
elif [[ ! -e "$current" ]] || mv -T -- "$current" "$aside"; then
    if mv -T -- "$staged" "$target"; then
        installed="$target" swapped=1
    elif [[ -e "$aside" ]]; then
        # The new build could not be moved in: put the old one back.
        mv -T -- "$aside" "$current"
    fi
fi
[[ "$aside" == "$staged" ]] || rm -rf -- "$staged"

if (( swapped )) && [[ -e "$aside" ]]; then
    if start "$target" && proves_itself; then
        rm -rf -- "$work" "$aside"
        exit 0
    fi
    # The new build did not start: the previous one goes back in its place. The rejected
    # bundle takes a name that a later start cleans up if this is cut short.
    (( started > 0 )) && stop_started
    rejected="${aside%.app}-rejected.app"
    if [[ "$current" == "$target" ]] && exchange "$aside" "$target"; then
        rejected="$aside"
    elif mv -T -- "$target" "$rejected"; then
        if ! mv -T -- "$aside" "$current"; then
            # The old one cannot go back: the new one stays rather than neither.
            mv -T -- "$rejected" "$target"
            rejected=""
        fi
    else
        rejected=""
    fi
    if [[ -n "$rejected" ]]; then
        installed="$current"
        rm -rf -- "$rejected"
        printf '%s\n' "$build" > "$note.part" && mv -f -- "$note.part" "$note"
    fi
fi
rm -rf -- "$work"
start "$installed"
exit 0
)SCRIPT";
    return text;
}

void UpdaterScript::launch(platform::IProcessRunner& processRunner, const std::string& currentAppPath,
                           const std::string& stagedAppPath, const std::string& targetAppPath,
                           const std::string& workFolder, const Proof& proof) {
    const std::string aside =
        UpdatePaths::newBundlePath(UpdatePaths::parentFolder(currentAppPath), UpdatePaths::oldBundlePrefix);
    const std::string script = workFolder + "/vlx-updater-" + UpdatePaths::newUuid() + ".sh";
    // Run through bash, never executed itself: it needs no execute permission.
    if (auto ec = platform::AtomicFile::write(script, text(), 0600)) {
        throw VlxException(Error::fromErrorCode(ec, "Cannot write " + script));
    }

    std::string error;
    int pid = processRunner.launchDetached(
        kBash,
        {script, std::to_string(::getpid()), currentAppPath, stagedAppPath, targetAppPath, aside, workFolder,
         proof.instanceLockPath, proof.failureNotePath, std::to_string(proof.failedBuild),
         std::to_string(proof.startTimeout.count()), renameat2Number()},
        &error);
    if (pid < 0)
        throw UpdaterError::exception(UpdaterError::scriptNotStarted, "Cannot start the updater script: " + error);
}

}  // namespace vlx
