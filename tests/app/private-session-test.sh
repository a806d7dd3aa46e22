#!/usr/bin/env bash
# The private session of the shell's tests keeps the machine and the caller out: its bus
# can start only the services the test gives it (whatever /usr/share/dbus-1/services
# holds, e.g. a notification daemon's), and none of the caller's desktop settings reach
# the command.
#   tests/app/private-session-test.sh
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
session="$here/../support/private-session.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Run inside the session (which passes on no shell functions).
activatable='dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.ListActivatableNames | sed -n "s/^ *string \"\(.*\)\"$/\1/p" | sort | tr "\n" " "'

# Without --service: nothing but the bus itself, however many services are installed.
got="$(bash "$session" -- bash -c "$activatable" 2>/dev/null)"
[ "$got" = "org.freedesktop.DBus " ] || fail "activatable without services: '$got'"

# With one: that one only.
printf '[D-BUS Service]\nName=com.vantrel.test.Probe\nExec=/bin/false\n' >"$work/com.vantrel.test.Probe.service"
got="$(bash "$session" --service "$work/com.vantrel.test.Probe.service" -- bash -c "$activatable" 2>/dev/null)"
[ "$got" = "com.vantrel.test.Probe org.freedesktop.DBus " ] || fail "activatable with one service: '$got'"

# The caller's desktop stays out; what the tests set themselves comes through.
caller=(HOME=/root/caller XDG_CONFIG_HOME=/caller/config XDG_DATA_HOME=/caller/data XDG_CURRENT_DESKTOP=GNOME
        QT_QPA_PLATFORMTHEME=gtk3 QT_STYLE_OVERRIDE=kvantum QT_SCALE_FACTOR=2 LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8
        LANGUAGE=de TZ=Europe/Berlin DISPLAY=:99 WAYLAND_DISPLAY=wayland-9
        DBUS_SESSION_BUS_ADDRESS=unix:path=/caller/bus QT_QPA_PLATFORM=offscreen VLX_PROBE=kept)
env "${caller[@]}" bash "$session" -- env >"$work/env" 2>/dev/null || fail "the command did not run"
while IFS= read -r line; do
  case "$line" in
    QT_QPA_PLATFORM=offscreen | VLX_PROBE=kept | LANG=C.UTF-8 | LC_ALL=C.UTF-8 | TZ=UTC) ;;
    QT_* | LANGUAGE=* | DISPLAY=* | WAYLAND_DISPLAY=* | XDG_CURRENT_DESKTOP=* | LANG=* | LC_* | TZ=*)
      fail "the caller's $line reached the command" ;;
    HOME=* | XDG_CONFIG_HOME=* | XDG_DATA_HOME=* | DBUS_SESSION_BUS_ADDRESS=*)
      [[ "$line" != *caller* ]] || fail "the caller's $line reached the command" ;;
  esac
done <"$work/env"
for want in QT_QPA_PLATFORM=offscreen VLX_PROBE=kept LANG=C.UTF-8 TZ=UTC; do
  grep -qx "$want" "$work/env" || fail "$want did not reach the command"
done
home="$(sed -n 's/^HOME=//p' "$work/env")"
[ -n "$home" ] && [ ! -e "$home" ] || fail "the fresh HOME '$home' was not removed afterwards"

# The command's exit code is the session's.
set +e
bash "$session" -- bash -c 'exit 7' 2>/dev/null
code=$?
set -e
[ "$code" -eq 7 ] || fail "exit code $code, expected 7"

[ "$failures" -eq 0 ] || exit 1
echo "ok"
