#!/usr/bin/env bash
# Starts the installed application through its launcher as a desktop would (gio launch),
# waits until it has started, optionally runs the install script again while it runs,
# and quits it with SIGTERM. Run it on a private session bus, in a network namespace of
# the test's own, with the offscreen Qt platform and the test's HOME and XDG folders.
#   launch-installed.sh <launcher> <installed executable> [install.sh and its arguments]
#   launch-installed.sh --detached <installed executable> <install.sh and its arguments>
# The second form starts it with the command given, which must return with the
# application running in a session of its own, its input not this terminal.
# Prints FAIL and a reason, and exits 1, when something differs.
set -euo pipefail
launcher="$1" executable="$2"
shift 2

lock="$XDG_RUNTIME_DIR/com.vantrel.app.lock"
log="$XDG_DATA_HOME/vantrel/logs/vantrel.log"
# Written once start-up has finished (no tray host runs here).
started_line="No system tray is available"

# A copy left running by a failed run is ended, so that nothing outlives the test.
cleanup() {
  local pid
  pid="$(cat "$lock" 2>/dev/null)" || return 0
  [ "$(readlink "/proc/$pid/exe" 2>/dev/null)" = "$(realpath "$executable")" ] && kill -KILL "$pid"
  return 0
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  echo "--- application log"; cat "$log" 2>/dev/null || true
  exit 1
}

# Runs the command given every 0.1 s until it succeeds; the cap only keeps a broken run
# from hanging.
poll() {
  for _ in $(seq 600); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

alive() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

starts() {
  local n
  n="$(grep -c -F "$started_line" "$log" 2>/dev/null)" || true
  echo "${n:-0}"
}
started_at_least() { [ "$(starts)" -ge "$1" ]; }
ended() { ! alive "$1"; }

# Waits for start number $1 and sets pid to the process its lock names. Not run in a
# command substitution: a failure there would end only the subshell, and its reason with it.
wait_for_start() {
  local exe
  poll started_at_least "$1" || fail "start $1 did not finish within 60 s"
  pid="$(cat "$lock" 2>/dev/null)" || fail "no lock file after start $1"
  alive "$pid" || fail "the lock names process $pid, which is not running"
  exe="$(readlink "/proc/$pid/exe")"
  [ "$exe" = "$(realpath "$executable")" ] || fail "process $pid runs '$exe', not the installed '$executable'"
}

# Field number $2 of /proc/$1/stat (6 is the session).
stat_field() {
  local stat
  stat="$(cat "/proc/$1/stat")"
  stat="${stat##*) }"
  cut -d' ' -f"$(($2 - 2))" <<<"$stat"
}

if [ "$launcher" = --detached ]; then
  "$@" || fail "the command that starts the application failed"
  wait_for_start 1
  [ "$(stat_field "$pid" 6)" = "$pid" ] || fail "process $pid is not the leader of a session of its own"
  [ "$(stat_field "$pid" 6)" != "$(stat_field $$ 6)" ] || fail "process $pid is in the session of its starter"
  [ "$(readlink "/proc/$pid/fd/0")" = /dev/null ] || fail "the input of process $pid is $(readlink "/proc/$pid/fd/0")"
  echo "detached $pid"
  set --
else
  gio launch "$launcher" || fail "gio launch failed"
  wait_for_start 1
  echo "started $pid"
fi

if [ $# -gt 0 ]; then
  "$@" || fail "the install script failed while the application ran"
  alive "$pid" && fail "the installed copy still runs after the install script ended"
  wait_for_start 2
  echo "restarted $pid"
fi

kill -TERM "$pid"
poll ended "$pid" || fail "process $pid did not quit within 60 s of SIGTERM (state $(stat_field "$pid" 3), $(ls "/proc/$pid/task" 2>/dev/null | wc -l) threads)"
[ ! -e "$lock" ] || fail "the lock file stayed after SIGTERM: the quit was not orderly"
echo "quit $pid"
