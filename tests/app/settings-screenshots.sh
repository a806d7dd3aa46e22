#!/usr/bin/env bash
# Screenshots of the settings window under Xvfb, at one screen pixel per point: disconnected
# with a short log; connected with PAC forwarding and start at login on; a hovered button;
# a pressed button; the keyboard focus on a field, a button, a switch that is on, a help
# badge showing its text, the log and "Share log"; a log longer than the panel shows; the
# whole screen of a start without a tray host (the settings window, the window with the
# menu and the notice), also on a 1280 x 720 screen at 100 % and 200 %; the window that
# lists three messages beside the settings window on a 1280 x 720 screen. Then on a 1920 x 1080 screen at 200 % (the panel scrolls where the
# screen is too small; the focus on a switch that is on) and with GNOME's text scaling at
# 1.25, read from a private settings file. Drives the shell built with test doubles
# (build/tests/app/vlx_shell_peer), so no network or system setting is touched.
#   tests/app/settings-screenshots.sh [build dir] [output dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/app/desktop-lib.sh
screenshot_session "${1:-build}" "${2:-${1:-build}/screenshots}" 800x600x24
# A desktop with a tray, as usual; the last shot takes it away.
start_tray_host "$build/tests/app/vlx_tray_host"
tray_host=${desktop_pids[-1]}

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
  grep -q "^window " "$work/peer.out" || { cat "$work/peer.out" >&2; echo "the settings window did not open" >&2; exit 1; }
  read -r _ wx wy ww wh < <(grep '^window ' "$work/peer.out")
}

button() {  # $1: title; prints "x y"
  grep "^button $1 " "$work/peer.out" | awk '{print $(NF-1), $NF}'
}

scale=1  # screen pixels per point
shoot() {  # $1: file name
  sleep 0.6
  "$IMPORT" -window root "$work/full.png"
  "$CONVERT" "$work/full.png" -crop "$((ww * scale))x$((wh * scale))+$((wx * scale))+$((wy * scale))" +repage \
    "$out/$1.png"
}

stop() {
  kill -TERM "$app"; wait "$app" || true
}

prepare '{}' 8
start
shoot settings-disconnected
stop

prepare '{"VLX_CredentialsLink": "https://vantrel-config.com/getonlineconfigsq/u/0123456789abcdef", "VLX_Port": 40441,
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
# The keyboard from here on: the pointer goes where it lights up nothing.
xdotool mousemove 0 0
tabs() {  # $1: how many Tab presses, into the settings window
  local i
  for i in $(seq "$1"); do xdotool key --clearmodifiers Tab; done
}
# Tab order while connected with a link, from the link field where the window opens: the
# clear button, port, Apply, Diagnostics, each switch followed by its help badge (two
# launch switches, two forwarding switches), the log, its three buttons.
shoot settings-focused-link
tabs 3
shoot settings-focused-apply
tabs 2
shoot settings-focused-switch-on
tabs 1
xdotool key --clearmodifiers space
shoot settings-focused-help-badge
tabs 7
shoot settings-focused-log
tabs 3
shoot settings-focused-share-log
stop

prepare '{}' 150
start
shoot settings-long-log
stop

# No tray host: the settings window opens at start-up with the notice in front of it.
kill "$tray_host"
prepare '{}' 8
"$peer" >"$work/peer.out" 2>&1 &
app=$!
for _ in $(seq 100); do grep -q '^ready ' "$work/peer.out" && break; sleep 0.1; done
grep -q '^ready ' "$work/peer.out" || { cat "$work/peer.out" >&2; echo "the shell did not start" >&2; exit 1; }
sleep 0.6
"$IMPORT" -window root "$out/settings-no-tray.png"
stop

# No tray host on a 1280 x 720 screen, at 100 % and at 200 %: the menu window beside the
# settings window where there is room, never over its labels.
no_tray_screen() {  # $1: file name
  prepare '{}' 8
  "$peer" >"$work/peer.out" 2>&1 &
  app=$!
  for _ in $(seq 100); do grep -q '^ready ' "$work/peer.out" && break; sleep 0.1; done
  sleep 0.6
  "$IMPORT" -window root "$out/$1.png"
  stop
}
start_display 1280x720x24
no_tray_screen settings-no-tray-1280x720
QT_SCALE_FACTOR=2 no_tray_screen settings-no-tray-1280x720-200-percent

# 200 % on a 1920 x 1080 screen: 960 x 540 points, less than the panel with a title bar.
start_display 1920x1080x24
start_tray_host "$build/tests/app/vlx_tray_host"
prepare '{"VLX_CredentialsLink": "https://vantrel-config.com/getonlineconfigsq/u/0123456789abcdef", "VLX_Port": 40441,
          "VLX_SystemTrafficForwarding": "pac", "VLX_Autostart": true}' 8
export QT_SCALE_FACTOR=2
scale=2
start --state connected
shoot settings-200-percent
xdotool mousemove 0 0
tabs 5
shoot settings-200-percent-focused-switch-on
tabs 11
shoot settings-200-percent-focused-share-log
stop
unset QT_SCALE_FACTOR
scale=1

# GNOME's Large Text: the text scaling factor 1.25, from the private settings' keyfile.
prepare '{"VLX_CredentialsLink": "https://vantrel-config.com/getonlineconfigsq/u/0123456789abcdef", "VLX_Port": 40441,
          "VLX_SystemTrafficForwarding": "pac", "VLX_Autostart": true}' 8
mkdir -p "$XDG_CONFIG_HOME/glib-2.0/settings"
printf '[org/gnome/desktop/interface]\ntext-scaling-factor=1.25\n' >"$XDG_CONFIG_HOME/glib-2.0/settings/keyfile"
export GSETTINGS_BACKEND=keyfile XDG_CURRENT_DESKTOP=GNOME
start --state connected
xdotool mousemove 0 0
tabs 5
shoot settings-text-125-focused-switch-on
stop
unset GSETTINGS_BACKEND XDG_CURRENT_DESKTOP

# Three messages, a second apart, where no notification service shows them: their window
# beside the settings window.
# (The tray host of the 200 % shots is still there.)
start_display 1280x720x24
prepare '{}' 8
start --messages 3
for _ in $(seq 100); do grep -q '^messages shown' "$work/peer.out" && break; sleep 0.1; done
sleep 0.6
"$IMPORT" -window root "$out/messages-beside-settings.png"
stop
echo "screenshots in $out"
