#!/usr/bin/env bash
# Runs a command as on a fresh desktop session of its own, whatever the caller's session
# holds: a private session bus (tests/support/session-bus.conf.in) that can start only the
# services given with --service, never those installed on the machine; a fresh HOME and
# XDG folders; locale C.UTF-8 and time zone UTC; no display, no Qt theme, style or other
# QT_* setting, no session bus address of the caller's.
#   tests/support/private-session.sh [--service FILE.service]... -- COMMAND [ARG...]
# Kept from the caller: PATH, USER, LOGNAME, the sanitizers' options, QT_QPA_PLATFORM (a
# test's own choice, set by ctest), and VLX_* and GTEST_* variables.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"

services=()
while [ $# -gt 0 ]; do
  case "$1" in
    --service) services+=("$2"); shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--service FILE]... -- COMMAND [ARG...]" >&2; exit 2; }
command -v dbus-run-session >/dev/null || { echo "private-session.sh: dbus-run-session is not installed" >&2; exit 1; }

work="$(mktemp -d /tmp/vlx-session-XXXXXX)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"/{home,config,data,cache,state,tmp,run,services}
chmod 700 "$work/run"
for service in ${services[@]+"${services[@]}"}; do
  cp "$service" "$work/services/" || { echo "private-session.sh: no service file $service" >&2; exit 1; }
done
sed "s#@SERVICE_DIR@#$work/services#g" "$here/session-bus.conf.in" >"$work/session-bus.conf"

keep=()
for name in PATH USER LOGNAME ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TSAN_OPTIONS QT_QPA_PLATFORM; do
  if [ -n "${!name+x}" ]; then keep+=("$name=${!name}"); fi
done
for name in $(compgen -e); do
  case "$name" in VLX_* | GTEST_*) keep+=("$name=${!name}") ;; esac
done

set +e
env -i ${keep[@]+"${keep[@]}"} \
  HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_STATE_HOME="$work/state" XDG_RUNTIME_DIR="$work/run" TMPDIR="$work/tmp" \
  LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=UTC \
  dbus-run-session --config-file="$work/session-bus.conf" -- "$@"
status=$?
set -e
exit "$status"
