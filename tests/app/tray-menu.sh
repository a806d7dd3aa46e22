#!/usr/bin/env bash
# The tray menu as a desktop's tray host sees it over D-Bus (status-notifier item with its
# exported menu), under Xvfb on a private session bus. First without a tray host: the
# settings window opens, and the item appears once a host starts. Then with the host from
# the start: it is found, the menu and the tooltip follow the connection, Connect and Exit
# work, and Exit runs the connection stop.
#   tests/support/private-session.sh -- bash tests/app/tray-menu.sh <vlx_shell_peer> <vlx_tray_host>
set -euo pipefail
peer="$1" host="$2"
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/desktop-lib.sh"
work="$(mktemp -d)"
trap 'cleanup_desktop; rm -rf "$work"' EXIT
private_folders "$work/late"
unset QT_QPA_PLATFORM
start_display

"$peer" >"$work/late.out" 2>&1 &
late=$!
desktop_pids+=($late)
for _ in $(seq 100); do grep -q '^ready ' "$work/late.out" && break; sleep 0.1; done
grep -q "No system tray is available" "$XDG_DATA_HOME/vantrel/logs/vantrel.log" \
  || { echo "FAIL: no tray host, but the log does not say so"; exit 1; }
xdotool search --sync --onlyvisible --name "Settings" >/dev/null \
  || { echo "FAIL: without a tray host the settings window did not open"; exit 1; }
start_tray_host "$host"
tray_command wait | grep -q "^item " || { echo "FAIL: no tray item once the host started"; exit 1; }
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit"
[ "$(tray_command 'click Exit')" = clicked ]
wait "$late" || { cat "$work/late.out"; echo "FAIL: the application without a tray at start-up exited badly"; exit 1; }
grep -q '^calls exit$' "$work/late.out" || { cat "$work/late.out"; echo "FAIL: unexpected connection calls"; exit 1; }

private_folders "$work"

"$peer" >"$work/peer.out" 2>&1 &
app=$!
desktop_pids+=($app)
tray_command wait | grep -q "^item " || { echo "FAIL: no tray item registered"; exit 1; }
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit"
# A host may show the tooltip's title alone: the title says the state.
wait_for_tooltip "vantrel: Disconnected.|" || { echo "FAIL: the tooltip does not say the state"; exit 1; }
[ "$(tray_command 'click Connect')" = clicked ]
wait_for_menu "Disconnect|Update configuration|-|Settings...|Check for updates...|-|Exit"
wait_for_tooltip "vantrel: Connected.|" || { echo "FAIL: the tooltip does not follow the state"; exit 1; }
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
