#!/usr/bin/env bash
# Screenshots of the settings window under Xvfb, at one screen pixel per point: disconnected
# with a short log; connected with PAC forwarding and start at login on; a hovered button;
# a pressed button; a log longer than the panel shows. Drives the shell built with test
# doubles (build/tests/app/vlx_shell_peer), so no network or system setting is touched.
#   tests/app/settings-screenshots.sh [build dir] [output dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
out="${2:-$build/screenshots}"
peer="$build/tests/app/vlx_shell_peer"
[ -x "$peer" ] || { echo "build $peer first (cmake --build $build --target vlx_shell_peer)" >&2; exit 1; }
mkdir -p "$out"
IMPORT=/usr/bin/import
CONVERT=/usr/bin/convert

here="$(pwd)/tests/app"
. "$here/desktop-lib.sh"
work="$(mktemp -d)"
trap 'cleanup_desktop; rm -rf "$work"' EXIT
start_display 800x600x24
unset QT_QPA_PLATFORM
eval "$(dbus-launch --sh-syntax)"
desktop_pids+=("$DBUS_SESSION_BUS_PID")

# Fresh user folders holding the given settings ($1, JSON) and log ($2: number of lines).
prepare() {
  rm -rf "$work/user"
  private_folders "$work/user"
  mkdir -p "$XDG_CONFIG_HOME/vantrel" "$XDG_DATA_HOME/vantrel/logs"
  echo "$1" >"$XDG_CONFIG_HOME/vantrel/defaults.json"
  local log="$XDG_DATA_HOME/vantrel/logs/vantrel.log" i
  for i in $(seq "$2"); do
    if [ $((i % 7)) -eq 0 ]; then
      echo "2024-05-01 12:$(printf %02d $((i % 60))):00: line $i: a long line that wraps inside the log box, with a path /home/user/.local/share/vantrel/logs/vantrel.log and 100%d left as typed" >>"$log"
    else
      echo "2024-05-01 12:$(printf %02d $((i % 60))):00: line $i: Starting vantrel..." >>"$log"
    fi
  done
}

# Starts the shell with its settings window open; sets $app and the window geometry.
start() {  # peer options
  "$peer" --settings "$@" >"$work/peer.out" 2>&1 &
  app=$!
  for _ in $(seq 100); do grep -q '^window ' "$work/peer.out" && break; sleep 0.1; done
  read -r _ wx wy ww wh < <(grep '^window ' "$work/peer.out")
}

button() {  # $1: title; prints "x y"
  grep "^button $1 " "$work/peer.out" | awk '{print $(NF-1), $NF}'
}

shoot() {  # $1: file name
  sleep 0.6
  "$IMPORT" -window root "$work/full.png"
  "$CONVERT" "$work/full.png" -crop "${ww}x${wh}+${wx}+${wy}" +repage "$out/$1.png"
}

stop() {
  kill -TERM "$app"; wait "$app" || true
}

prepare '{}' 8
start
shoot settings-disconnected
stop

prepare '{"VLX_CredentialsLink": "https://config.example.test/u/0123456789abcdef", "VLX_Port": 40441,
          "VLX_SystemTrafficForwarding": "pac", "VLX_Autostart": true}' 8
start --state connected
shoot settings-connected
read -r x y < <(button "Open log")
xdotool mousemove "$x" "$y"
shoot settings-hovered-open-log
read -r x y < <(button "Logs folder")
xdotool mousemove "$x" "$y" mousedown 1
shoot settings-pressed-logs-folder
xdotool mouseup 1
stop

prepare '{}' 150
start
shoot settings-long-log
stop
echo "screenshots in $out"
