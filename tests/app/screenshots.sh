#!/usr/bin/env bash
# Screenshots of the tray item in each state and of its menu, under Xvfb with the trayer
# tray host, on a light and a dark panel; then of the splash window (first frame, after its
# animation, at 50 % of a download), the VPN warning and the notification toast. Drives the
# shell program built with test doubles (build/tests/app/vlx_shell_peer), so no network or
# system setting is touched.
#   tests/app/screenshots.sh [build dir] [output dir]
set -euo pipefail
cd "$(dirname "$0")/../.."
. tests/app/desktop-lib.sh
screenshot_session "${1:-build}" "${2:-${1:-build}/screenshots}" 640x360x24

start_tray() {  # $1: panel colour
  trayer --edge top --align right --widthtype request --height 32 --transparent true --alpha 0 \
         --tint "$1" --SetDockType true --expand true --padding 6 >/dev/null 2>&1 &
  tray=$!
  sleep 1
}

# Runs the shell with the given options until it prints $marker (default "ready"), waits,
# shoots; $zoom (default 300%) enlarges the crop.
shoot() {  # $1: file name, $2: crop geometry, $3: settle seconds, rest: peer options
  local name="$1" crop="$2" wait="$3"; shift 3
  "$peer" "$@" >"$work/peer.out" 2>&1 &
  local app=$!
  for _ in $(seq 100); do grep -q "^${marker:-ready}" "$work/peer.out" && break; sleep 0.1; done
  sleep "$wait"
  "$IMPORT" -window root "$work/full.png"
  "$CONVERT" "$work/full.png" -crop "$crop" +repage -filter point -resize "${zoom:-300%}" "$out/$name.png"
  kill -TERM "$app"; wait "$app" || true
}

for panel in light dark; do
  [ "$panel" = light ] && tint=0xf2f2f2 || tint=0x202428
  start_tray "$tint"
  for state in idle ok warn exp; do
    shoot "tray-$state-$panel" 36x32+604+0 1.5 --state "$state"
  done
  # The connecting animation: three frames a quarter second apart, from the second start.
  shoot "tray-load-$panel" 36x32+604+0 1.35 --state load
  kill "$tray"; wait "$tray" 2>/dev/null || true
done

start_tray 0xf2f2f2
shoot menu-disconnected 320x240+320+0 2.5 --menu
shoot menu-connected 320x240+320+0 2.5 --state connected --menu
kill "$tray"; wait "$tray" 2>/dev/null || true

# The windows, on a screen of their own large enough for the 500 x 500 splash.
start_display 800x600x24
zoom=100%
marker=splash shoot splash-first 500x500+150+50 0.5 --splash first
marker=splash shoot splash-appeared 500x500+150+50 0.5 --splash appeared
marker=splash shoot splash-download 500x500+150+50 0.5 --splash download
shoot vpn-warning 800x600+0+0 1.5 --vpn --trigger Connect
marker=toast shoot toast 380x140+210+230 1.0 --toast
echo "screenshots in $out"
