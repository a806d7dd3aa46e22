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
# ended, starts it and keeps the previous bundle until the new build has proved itself: it
# reached the end of its start-up (it then writes its process id into the proof file) and
# did not crash twice within its first minute. A new build that does not is replaced by
# the previous one again. The trial file beside the bundles, written before the swap and
# removed once the outcome stands, lets the launcher in that folder finish the job when
# this script is cut short.
# Paths arrive only as arguments:
#   $1 process id of the running build   $2 its bundle          $3 the staged bundle
#   $4 where the new bundle goes         $5 a free place beside it for the old bundle
#   $6 the private work folder holding this script, removed at the end
#   $7 the single-instance lock file     $8 the note left when the new build failed
#   $9 the new build's number            $10 seconds the new build has to finish starting
#   $11 the system call number of renameat2, empty where there is none
#   $12 the proof file                   $13 seconds a proved build must run without crashing
exec </dev/null >/dev/null 2>&1
pid="$1" current="$2" staged="$3" target="$4" aside="$5" work="$6"
note="$8" build="$9" patience="${10}" renameat2="${11}" proof="${12}" settle="${13}"
trial="${target%/*}/.vlx-update-trial"

# A point where a test may cut the script short, as a logout or power-off would.
step() { :; }

# Centiseconds since boot, in clock: every wait here counts on it, never on the wall
# clock, which NTP or the user may step by hours.
now() {
    local up rest
    read -r up rest </proc/uptime
    clock=$(( 10#${up/./} ))
}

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

# The fields of /proc/$1/stat after the program's name, in fields.
stat_fields() {
    local stat
    stat="$(< "/proc/$1/stat")" || return 1
    read -r -a fields <<<"${stat##*) }"
}

# True when process $1 lives and is the started build or one of its descendants: a
# launcher script in the bundle may run the program as its child.
descends() {
    local p="$1" hops=0
    alive "$p" || return 1
    while (( p > 1 && hops++ < 64 )); do
        (( p == started )) && return 0
        stat_fields "$p" || return 1
        p="${fields[1]}"
    done
    return 1
}

# True once the started build (or its descendant) wrote that it reached the end of start-up.
proved() {
    local holder
    holder="$(< "$proof")" || return 1
    [[ "$holder" =~ ^[0-9]+$ ]] && descends "$holder"
}

# Opens the trial under this script's flock, so the launcher leaves it alone while this
# script lives. It names the builds and bundles; the launcher reads it when cut short.
begin_trial() {
    printf 'build=%s\nstaged=%s\naside=%s\nproof=%s\nnote=%s\n' \
        "$build" "${staged##*/}" "${aside##*/}" "$proof" "$note" >"$trial.part" &&
        exec 7<"$trial.part" && flock -n 7 && mv -f -- "$trial.part" "$trial"
}

# Starts a build in a process group of its own, without this script's locks; its process
# id lands in started, and in the trial while there is one.
start() {
    started=0
    [[ -x "$1/Contents/bin/vantrel" ]] || return 1
    rm -f -- "$proof"
    setsid "$1/Contents/bin/vantrel" 7<&- 8<&- 9<&- &
    started=$!
    now
    began=$clock
    if [[ -e "$trial" ]] && stat_fields "$started"; then
        printf 'started=%s %s\n' "$started" "${fields[19]}" >>"$trial"
    fi
}

# Waits for the started build to finish starting; false when it ended or ran out of time.
proves_itself() {
    local deadline
    now
    deadline=$(( clock + patience * 100 ))
    while (( clock < deadline )); do
        proved && return 0
        alive "$started" || return 1
        sleep 0.1
        now
    done
    proved
}

# False when the started build crashes (a fault's signal) before it has run settle
# seconds; one that is quit or ends on its own meanwhile did nothing wrong.
settles() {
    local deadline=$(( began + settle * 100 )) status
    now
    while (( clock < deadline )); do
        if ! alive "$started"; then
            wait "$started"
            status=$?
            # Reaped: its process id may name another process from now on.
            started=0
            case "$status" in 132 | 133 | 134 | 135 | 136 | 139 | 159) return 1 ;; esac
            return 0
        fi
        sleep 0.1
        now
    done
}

# Ends the started build and whatever it started (its process group).
stop_started() {
    local deadline
    kill -TERM -- "-$started" "$started"
    now
    deadline=$(( clock + 500 ))
    while alive "$started" && (( clock < deadline )); do
        sleep 0.1
        now
    done
    kill -KILL -- "-$started" "$started"
    wait "$started"
}

now
deadline=$(( clock + 6000 ))
while alive "$pid"; do
    if (( clock >= deadline )); then
        # The old build did not end within a minute: leave the installation as it is.
        rm -rf -- "$staged" "$work"
        exit 1
    fi
    sleep 0.1
    now
done

step trial
installed="$current" swapped=0
if ! begin_trial; then
    # Without a trial nothing could put the kept build back after a cut: no swap.
    rm -f -- "$trial.part"
elif step swap && [[ "$current" == "$target" && -d "$current" ]] && exchange "$staged" "$current"; then
    # The old bundle now stands at the staged name, still under this script's lock.
    aside="$staged" installed="$target" swapped=1
elif [[ ! -e "$current" ]] || mv -T -- "$current" "$aside"; then
    step renamed
    if mv -T -- "$staged" "$target"; then
        installed="$target" swapped=1
    elif [[ -e "$aside" ]]; then
        # The new build could not be moved in: put the old one back.
        mv -T -- "$aside" "$current"
    fi
fi
[[ "$aside" == "$staged" ]] || rm -rf -- "$staged"

if (( swapped )) && [[ -e "$aside" ]]; then
    step swapped
    attempts=0 kept=0
    while (( attempts++ < 2 )); do
        start "$target" || break
        step proving
        proves_itself || break
        step proved
        if settles; then
            kept=1
            break
        fi
        # It crashed within its first minute: one more start, then it goes.
    done
    if (( kept )); then
        # Told first, so a launcher finding the trial after a cut keeps this build.
        printf 'settled=1\n' >>"$trial"
        step settled
        rm -rf -- "$aside"
        rm -f -- "$trial"
        rm -rf -- "$work"
        exit 0
    fi
    # The new build did not prove itself: the previous one goes back in its place. The
    # rejected bundle takes a name that a later start cleans up if this is cut short.
    (( started > 0 )) && stop_started
    step taking-back
    rejected="${aside%.app}-rejected.app"
    if [[ "$current" == "$target" ]] && exchange "$aside" "$target"; then
        rejected="$aside"
    elif mv -T -- "$target" "$rejected"; then
        step half-back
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
        step taken-back
        printf '%s\n' "$build" > "$note.part" && mv -f -- "$note.part" "$note"
        rm -rf -- "$rejected"
    fi
fi
rm -f -- "$trial"
rm -rf -- "$work"
step restart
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
         std::to_string(proof.timing.startTimeout.count()), renameat2Number(),
         proof.proofPath, std::to_string(proof.timing.settleTime.count())},
        &error);
    if (pid < 0)
        throw UpdaterError::exception(UpdaterError::scriptNotStarted, "Cannot start the updater script: " + error);
}

}  // namespace vlx
