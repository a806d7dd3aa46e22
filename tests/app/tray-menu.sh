#!/usr/bin/env bash
# The tray menu as a desktop's tray host sees it over D-Bus (status-notifier item with its
# exported menu), under Xvfb on a private session bus: a tray host is found, the menu
# follows the connection, Connect and Exit work, and Exit runs the connection stop.
#   dbus-run-session -- tests/app/tray-menu.sh <vlx_shell_peer> <vlx_tray_host>
set -euo pipefail
peer="$1" host="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/desktop-lib.sh"
work="$(mktemp -d)"
trap 'cleanup_desktop; rm -rf "$work"' EXIT
private_folders "$work"
unset QT_QPA_PLATFORM
start_display
start_tray_host "$host"

"$peer" >"$work/peer.out" 2>&1 &
app=$!
desktop_pids+=($app)
tray_command wait | grep -q "^item " || { echo "FAIL: no tray item registered"; exit 1; }
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit"
[ "$(tray_command 'click Connect')" = clicked ]
wait_for_menu "Disconnect|Update configuration|-|Settings...|Check for updates...|-|Exit"
[ "$(tray_command 'click Exit')" = clicked ]
status=0; wait "$app" || status=$?
cat "$work/peer.out"
[ "$status" -eq 0 ] || { echo "FAIL: the application exited with $status"; exit 1; }
grep -q '^calls toggle,exit$' "$work/peer.out" || { echo "FAIL: Exit did not stop the connection"; exit 1; }
if grep -q "No system tray is available" "$XDG_DATA_HOME/vantrel/logs/vantrel.log"; then
  echo "FAIL: the tray host was not found"; exit 1
fi
[ ! -e "$XDG_RUNTIME_DIR/com.vantrel.app.lock" ] || { echo "FAIL: the lock was left behind"; exit 1; }
echo "tray menu over D-Bus: PASS"
