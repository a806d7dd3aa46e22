# Shared by the shell's desktop scripts: a private X display, private user folders and a
# tray host that chooses menu items over D-Bus. Source it; call cleanup_desktop on exit.

desktop_pids=()

# Starts Xvfb on a free display and exports DISPLAY.
# -noreset: by default the server resets whenever its last client leaves, and a reset
# drops any client still connecting (it fails with "could not connect to display") and,
# when the socket file has gone meanwhile, stops serving whoever connects next (it hangs).
# The scripts' short-lived xdotool calls make such resets frequent.
start_display() {
  local fifo display
  fifo="$(mktemp -u)"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "${1:-640x360x24}" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
  desktop_pids+=($!)
  read -r -t 20 display <"$fifo"
  rm -f "$fifo"
  [ -n "$display" ] || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$display"
}

# Points HOME, XDG_* and TMPDIR into a fresh folder under $1.
private_folders() {
  export HOME="$1/home" XDG_CONFIG_HOME="$1/config" XDG_DATA_HOME="$1/data" \
         XDG_CACHE_HOME="$1/cache" TMPDIR="$1/tmp" XDG_RUNTIME_DIR="$1/run" TZ=UTC
  mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
  chmod 700 "$XDG_RUNTIME_DIR"
}

# Starts the tray host ($1: its program) behind two FIFOs, opened as fds 7 (commands) and
# 8 (answers) so that subshells can talk to it too; tray_command does.
start_tray_host() {
  local fifos line
  fifos="$(mktemp -d)"
  mkfifo "$fifos/in" "$fifos/out"
  "$1" <"$fifos/in" >"$fifos/out" &
  desktop_pids+=($!)
  exec 7>"$fifos/in" 8<"$fifos/out"
  rm -rf "$fifos"
  read -r -t 20 line <&8 && [ "$line" = "host ready" ]
}

# Sends one command to the tray host and prints its answer line.
tray_command() {
  local line
  echo "$1" >&7
  read -r -t "${2:-20}" line <&8 || { echo "error no answer to $1"; return 1; }
  echo "$line"
}

# Asks the tray host $1 (a command without arguments) until it answers "$1 $2"; $3 tries.
wait_for_answer() {
  local command="$1" want="$2" got
  for _ in $(seq "${3:-100}"); do
    got="$(tray_command "$command")"
    [ "$got" = "$command $want" ] && return 0
    sleep 0.2
  done
  echo "$command: '$got', expected '$command $want'" >&2
  return 1
}

# Polls the tray menu until its labels equal $1 (labels joined with "|").
wait_for_menu() { wait_for_answer labels "$@"; }

# Polls the tray item's tooltip until it is $1 ("<title>|<body>").
wait_for_tooltip() { wait_for_answer tooltip "$@"; }

cleanup_desktop() {
  local pid
  exec 7>&- 8<&- || true
  for pid in "${desktop_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}

# The set-up of a screenshot script: $1 build folder, $2 output folder, $3 screen size.
# Sets peer (the shell built with test doubles), out, work (removed on exit), IMPORT and
# CONVERT; starts a display and a session bus with private user folders under $work.
screenshot_session() {
  build="$1"
  out="$2"
  peer="$build/tests/app/vlx_shell_peer"
  [ -x "$peer" ] || { echo "build $peer first (cmake --build $build --target vlx_shell_peer)" >&2; exit 1; }
  mkdir -p "$out"
  IMPORT=/usr/bin/import
  CONVERT=/usr/bin/convert
  work="$(mktemp -d)"
  trap 'cleanup_desktop; rm -rf "$work"' EXIT
  start_display "$3"
  private_folders "$work"
  unset QT_QPA_PLATFORM
  eval "$(dbus-launch --sh-syntax)"
  desktop_pids+=("$DBUS_SESSION_BUS_PID")
}
