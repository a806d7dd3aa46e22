#!/usr/bin/env bash
# Installs vantrel for the current user as a desktop application, without root: the
# application folder in $XDG_DATA_HOME/vantrel/vantrel.app (where the updater replaces it),
# a launcher in the application menu and the icon in the hicolor theme.
#
#   bash scripts/install.sh [--start] [--no-build] [--build-dir DIR]
#       installs what is needed to build (scripts/install-deps.sh), builds the application
#       in DIR (default build/) and installs it; --no-build installs DIR's build as it is;
#       --start starts the installed application at the end (in a graphical session).
#   bash scripts/install.sh --uninstall [--purge] [--force]
#       puts the desktop's proxy settings right, then removes what the install put in
#       place and the application's start-at-login entry; settings, logs and cache stay
#       unless --purge (which keeps the saved desktop proxy settings it could not put back).
#       When the settings cannot be put right it removes nothing, unless --force.
#
# A running copy of the installed application is asked to quit (SIGTERM, its orderly quit)
# before its files are replaced or removed; an install starts it again afterwards, and
# connects it again when it was connected. Start at login follows the stored choice.
set -euo pipefail
source_dir="$(cd "$(dirname "$0")/.." && pwd)"

usage() { sed -n '6,14s/^# \{0,1\}//p' "$0"; }
die() { echo "install.sh: $*" >&2; exit 1; }
note() { echo "install.sh: $*"; }

# The command the user ran, to name when asking to run it again.
setup_command="${VLX_SETUP_COMMAND:-bash $(printf '%q ' "$0" "$@")}"
export VLX_SETUP_COMMAND="${setup_command% }"

mode=install purge=0 force=0 build=1 start=0 build_dir="$source_dir/build"
while [ $# -gt 0 ]; do
  case "$1" in
    --uninstall) mode=uninstall ;;
    --purge) purge=1 ;;
    --force) force=1 ;;
    --no-build) build=0 ;;
    --start) start=1 ;;
    --build-dir)
      [ $# -ge 2 ] || die "--build-dir needs a folder"
      build_dir="$2"; shift ;;
    -h | --help) usage; exit 0 ;;
    *) usage >&2; exit 2 ;;
  esac
  shift
done
if [ "$mode" = uninstall ] && { [ "$build" = 0 ] || [ "$start" = 1 ]; }; then die "--uninstall takes only --purge and --force"; fi
if [ "$mode" = install ] && [ "$purge" = 1 ]; then die "--purge goes with --uninstall"; fi
if [ "$mode" = install ] && [ "$force" = 1 ]; then die "--force goes with --uninstall"; fi

# The folders the application itself uses: a base-directory variable that is unset, empty
# or relative is ignored, as the base-directory rules say.
strip_slashes() {
  local p="$1"
  while [ "${#p}" -gt 1 ] && [ "${p%/}" != "$p" ]; do p="${p%/}"; done
  printf '%s' "$p"
}
home="${HOME:-}"
[ -n "$home" ] || home="$(getent passwd "$(id -u)" | cut -d: -f6)"
[ -n "$home" ] || die "cannot tell the home folder"
base_dir() { if [[ "${1:-}" == /* ]]; then strip_slashes "$1"; else strip_slashes "$home/$2"; fi; }
data_home="$(base_dir "${XDG_DATA_HOME:-}" .local/share)"
config_home="$(base_dir "${XDG_CONFIG_HOME:-}" .config)"
cache_home="$(base_dir "${XDG_CACHE_HOME:-}" .cache)"

app_folder="$data_home/vantrel"
target="$app_folder/vantrel.app"
executable="$target/Contents/bin/vantrel"
# What every launcher runs: it lies beside the bundle, which an update replaces, and starts
# the kept build again when an update was cut short.
launcher_entry="$app_folder/vantrel-launcher"
applications="$data_home/applications"
launcher="$applications/vantrel.desktop"
hicolor="$data_home/icons/hicolor"
icon_svg="$hicolor/scalable/apps/vantrel.svg"
icon_png="$hicolor/256x256/apps/vantrel.png"
autostart_entry="$config_home/autostart/vantrel.desktop"
autostart_scripts="$config_home/autostart-scripts"
settings_file="$config_home/vantrel/defaults.json"
saved_desktop_proxy="$app_folder/saved-desktop-proxy.json"
# What the application printed when this script last started it.
start_output="$app_folder/logs/started-output.log"

# The folder of the application's single-instance lock: $XDG_RUNTIME_DIR when it is an
# absolute path to a folder of this user's, else a folder of the user's in the temporary
# folder, as the application chooses it.
lock_folder() {
  local runtime="${XDG_RUNTIME_DIR:-}" temp="${TMPDIR:-}"
  if [[ "$runtime" == /* ]] && [ -d "$runtime" ] && [ -O "$runtime" ] && [ ! -L "$runtime" ]; then
    strip_slashes "$runtime"
    return
  fi
  [[ "$temp" == /* ]] || temp=/tmp
  printf '%s/vantrel-%s' "$(strip_slashes "$temp")" "$(id -u)"
}
# The lock file of the installed copy, named by its bundle identifier.
lock_file() {
  local id
  id="$(sed -n 's/.*"CFBundleIdentifier"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' \
    -- "$target/Contents/Info.json" 2>/dev/null | head -n 1)"
  printf '%s/%s.lock' "$(lock_folder)" "${id:-com.vantrel}"
}
# Beside the lock: the copy asked to quit finds its own process id there and, when it was
# connected, leaves "connected" for the copy started next, which then connects again.
handover_file() { local lock; lock="$(lock_file)"; printf '%s.handover' "${lock%.lock}"; }

# The Exec value that runs the program at path $1: the path quoted whole, with ", `, $ and \
# escaped inside the quotes and % doubled; the value as a whole is then a desktop-entry
# string, whose own escape doubles every backslash once more. Fails for a path that cannot
# be written there (relative, control characters, not UTF-8). The application writes its
# start-at-login entry the same way.
exec_value() {
  local path="$1"
  [[ "$path" == /* ]] || return 1
  printf '%s' "$path" | iconv -f UTF-8 -t UTF-8 >/dev/null 2>&1 || return 1
  [[ "$(printf '%s' "$path" | LC_ALL=C tr -d '\000-\037\177')" == "$path" ]] || return 1
  printf '"%s"' "$(printf '%s' "$path" | LC_ALL=C sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')"
}

# Process ids of the installed copies that run: from the bundle, or from one an install or
# an update set aside, which a copy kept running through an install without a display (or
# an update's trial) still runs from, its program deleted under it ("... (deleted)").
running_copies() {
  local bundle folder line exe pid
  bundle="$(realpath -m -- "$target")"
  folder="$(realpath -m -- "$app_folder")"
  # One find for every process: its id, a tab, and the program it runs.
  find /proc/[0-9]*/exe -maxdepth 0 -printf '%p\t%l\n' 2>/dev/null |
    while IFS= read -r line; do
      exe="${line#*$'\t'}"
      case "$exe" in
        "$bundle"/* | "$folder"/.vlx-install-old-*/* | "$folder"/.vlx-update-old-*/* | "$folder"/.vlx-update-staged-*/*)
          pid="${line#/proc/}"; echo "${pid%%/*}" ;;
      esac
    done
}

# Says which build process $1 runs when it is not the installed bundle's.
say_when_set_aside() {
  local exe
  exe="$(readlink -- "/proc/$1/exe" 2>/dev/null)" || return 0
  case "$exe" in
    "$(realpath -m -- "$target")"/*) ;;
    *) note "process $1 runs a build whose files were replaced since it started ($exe)" ;;
  esac
}

# True while process $1 lives; a zombie has ended too.
running() {
  local stat
  stat="$(cat "/proc/$1/stat" 2>/dev/null)" || return 1
  stat="${stat##*) }"
  [ "${stat%% *}" != Z ]
}

# Asks every copy running from the installed folder to quit and waits up to a minute for
# each; the quit path turns the desktop proxy off first. Sets stopped=(their ids). With
# "handover", a copy that quits connected leaves word for the copy started next, and
# was_connected=1 says so.
stopped=()
was_connected=0
quit_running() {
  local pid tries handover="" temp
  if [ "${1:-}" = handover ]; then handover="$(handover_file)"; fi
  for pid in $(running_copies); do
    if [ -n "$handover" ] && [ -d "$(dirname -- "$handover")" ]; then
      # Written whole before the signal: the copy reads it as it quits.
      if ! { temp="$(mktemp -- "$handover.XXXXXX")" && printf '%s\n' "$pid" >"$temp" && mv -f -T -- "$temp" "$handover"; }; then
        note "could not ask process $pid to tell whether it is connected; connect the new copy yourself if it was"
      fi
    fi
    say_when_set_aside "$pid"
    if kill -TERM "$pid" 2>/dev/null; then stopped+=("$pid"); fi
  done
  for pid in ${stopped[@]+"${stopped[@]}"}; do
    note "asked the running vantrel (process $pid) to quit"
    tries=0
    while running "$pid"; do
      if (( ++tries > 600 )); then return 1; fi
      sleep 0.1
    done
  done
  if [ -n "$handover" ] && [ -f "$handover" ]; then
    if [ "$(cat -- "$handover" 2>/dev/null)" = connected ]; then
      was_connected=1
      note "it was connected"
    else
      rm -f -- "$handover"
    fi
  fi
}

# True when a graphical session is there for the application's windows and tray icon, as
# the application itself judges it before it starts: with a Qt platform chosen, when one of
# its list needs no display (offscreen, minimal...) or has its own (xcb DISPLAY, wayland
# WAYLAND_DISPLAY); else an X or Wayland display. When not, no_session_why says why.
no_session_why=""
graphical_session() {
  local platform platforms=()
  if [ -n "${QT_QPA_PLATFORM:-}" ]; then
    # A list tried in order ("wayland;xcb"), each name with its options after ':'.
    IFS=';' read -r -d '' -a platforms < <(printf '%s' "$QT_QPA_PLATFORM") || true
    for platform in ${platforms[@]+"${platforms[@]}"}; do
      case "${platform%%:*}" in
        "") ;;
        xcb) if [ -n "${DISPLAY:-}" ]; then return 0; fi ;;
        wayland*) if [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi ;;
        *) return 0 ;;
      esac
    done
    no_session_why="for QT_QPA_PLATFORM=\"$QT_QPA_PLATFORM\" (xcb needs DISPLAY, wayland needs WAYLAND_DISPLAY)"
    return 1
  fi
  if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then return 0; fi
  no_session_why="(neither DISPLAY nor WAYLAND_DISPLAY is set)"
  return 1
}

# graphical_session, and then, asked of the application at $1 (the installed one unless
# given) when it can tell: whether the display it would use opens. A DISPLAY that is set
# may still not answer (SSH with its X forwarding broken), and the toolkit would abort.
graphical_session_opens() {
  local program="${1:-$executable}" said status
  graphical_session || return 1
  # A build from before the check would start as the application instead.
  [ -x "$program" ] && grep -qaF -e --check-graphical-session -- "$program" || return 0
  # The application bounds its own wait; this bounds a program that does not.
  if said="$(timeout 30 "$program" --check-graphical-session </dev/null 2>&1)"; then return 0; else status=$?; fi
  if [ "$status" = 124 ]; then
    no_session_why="(the display did not answer within 30 s)"
    return 1
  fi
  # "vantrel: no graphical session <why>: start vantrel from ..."; anything else is left
  # for the start itself to report.
  [ "$status" = 1 ] && [[ "$said" == "vantrel: no graphical session "*": start vantrel "* ]] || return 0
  said="${said#vantrel: no graphical session }"
  no_session_why="${said%%: start vantrel *}"
  return 1
}

# The stored start-at-login choice: on only when the settings hold it on, as the
# application reads it (true, a number other than 0, or "true", "YES", "yes", "1").
start_at_login_stored() {
  local value
  value="$(sed -n 's/.*"VLX_Autostart"[[:space:]]*:[[:space:]]*\([^,}]*\).*/\1/p' -- "$settings_file" 2>/dev/null |
    tail -n 1 || true)"
  value="${value%"${value##*[![:space:]]}"}"
  case "$value" in
    true | '"true"' | '"YES"' | '"yes"' | '"1"') return 0 ;;
    false | '' | '"'*) return 1 ;;
  esac
  # A number: on unless it is zero.
  [[ "$value" =~ ^-?[0-9]+(\.[0-9]+)?([eE][+-]?[0-9]+)?$ ]] && [[ "${value%%[eE]*}" =~ [1-9] ]]
}
start_at_login_words() {
  if start_at_login_stored; then echo "on: it starts by itself when you next log in"; else echo off; fi
}

# The programs an entry of ours may run: the launcher beside the bundle, or, from older
# installs, the program inside it; each maybe by its resolved path.
our_programs() {
  printf '%s\n' "$launcher_entry" "$(realpath -m -- "$launcher_entry")" "$executable" "$(realpath -m -- "$executable")"
}

# Puts the launcher the bundle brings beside it, replacing the one there.
install_launcher_entry() {
  local source="$target/Contents/Resources/vantrel-launcher" temp
  [ -f "$source" ] || source="$source_dir/scripts/vantrel-launcher"
  temp="$(mktemp -- "$launcher_entry.XXXXXX")" || die "could not write $launcher_entry"
  if ! { cp -- "$source" "$temp" && chmod 755 -- "$temp" && mv -f -T -- "$temp" "$launcher_entry"; }; then
    rm -f -- "$temp"
    die "could not write $launcher_entry"
  fi
  # An update's trial names bundles this install has just replaced; one a live updater
  # script holds is still its own (it would go on writing to an unlocked one). Not a
  # regular file, it is no script's, and opening it could block (a FIFO).
  local trial fd
  for trial in "$app_folder/.vlx-update-trial" "$app_folder/.vlx-update-trial.part"; do
    if [ -f "$trial" ] && [ ! -L "$trial" ] && exec {fd}<"$trial"; then
      flock -n "$fd" && rm -f -- "$trial"
      exec {fd}<&-
    elif [ -e "$trial" ] || [ -L "$trial" ]; then
      rm -rf -- "$trial"
    fi
  done
}

# The program the desktop launcher, start at login and this script start: the launcher
# beside the bundle, else (an install it could not be written for) the bundle's program.
program_to_start() { if [ -x "$launcher_entry" ]; then printf '%s' "$launcher_entry"; else printf '%s' "$executable"; fi; }

# Removes the start-at-login entries of the installed copy, both ways the application
# knows; another copy's entry stays.
remove_start_at_login() {
  local programs link
  mapfile -t programs < <(our_programs)
  if [ -f "$autostart_entry" ] && entry_runs "$autostart_entry" "${programs[@]}"; then
    rm -f -- "$autostart_entry"
  fi
  if [ -d "$autostart_scripts" ]; then
    for link in "$autostart_scripts"/* "$autostart_scripts"/.[!.]*; do
      [ -L "$link" ] || continue
      case " $(printf '[%s] ' "${programs[@]}") " in
        *" [$(realpath -m -- "$link")] "*) rm -f -- "$link" ;;
      esac
    done
  fi
}

# Brings start at login in line with the stored choice, as each start of the application
# does: the entry it writes when the choice is on, none of ours when it is off.
apply_start_at_login() {
  local exec temp
  if ! start_at_login_stored; then
    remove_start_at_login
    return
  fi
  exec="$(exec_value "$(program_to_start)")" || return 0
  # As the application does, a failure here is told and the install goes on: the copy
  # that was running must still be started again.
  if ! { mkdir -p -- "$(dirname -- "$autostart_entry")" && temp="$(mktemp -- "$autostart_entry.XXXXXX")"; }; then
    note "start at login is on, but its entry could not be written: $autostart_entry"
    return 0
  fi
  if ! printf '%s\n' "[Desktop Entry]" "Type=Application" "Name=vantrel" "Exec=$exec" "Terminal=false" \
    "X-GNOME-Autostart-enabled=true" >"$temp" || ! move_into_place "$temp" "$autostart_entry"; then
    rm -f -- "$temp"
    note "start at login is on, but its entry could not be written: $autostart_entry"
    return 0
  fi
  note "start at login is on (as stored in its settings): $autostart_entry"
}

# Starts the installed application as the launcher would: in a session of its own, away
# from this terminal, so closing the terminal leaves it running; what it prints goes to
# $start_output. Waits up to 15 s for it to hold its single-instance lock. Sets
# started_pid; returns 1, the reason said, when it did not start.
started_pid=""
start_application() {
  local pid lock tries=0 holder="" holder_program status
  if ! graphical_session_opens; then
    cat <<EOF
vantrel is installed in $target but was not started: there is no graphical session here
$no_session_why, and it needs the desktop for its tray icon
and windows. Start it from the desktop's application menu ("vantrel") after logging in.
Start at login is $(start_at_login_words).
EOF
    if [ "$was_connected" = 1 ]; then
      rm -f -- "$(handover_file)"
      echo "It was connected before this install: choose Connect in its menu once it runs."
      was_connected=0
    fi
    return 0
  fi
  mkdir -p -- "$(dirname -- "$start_output")"
  # Without job control this shell's children lead no process group, so setsid makes the
  # new session in the process itself: $! is the application.
  setsid "$(program_to_start)" </dev/null >"$start_output" 2>&1 &
  pid=$!
  lock="$(lock_file)"
  while (( tries++ < 150 )); do
    # Read, never locked to look: a copy trying its lock at that moment would take itself
    # for a second one and end. It writes its number there only once it holds the lock.
    holder="$(cat -- "$lock" 2>/dev/null)" || holder=""
    if [ -n "$holder" ] && [ "$holder" = "$pid" ]; then
      started_pid="$pid"
      if [ "$was_connected" = 1 ]; then note "the new copy connects again with the same settings"; fi
      return 0
    fi
    running "$pid" || break
    sleep 0.1
  done
  if running "$pid"; then
    # Still on its way, only later than usual.
    started_pid="$pid"
    note "vantrel (process $pid) is still starting; what it prints goes to $start_output"
    if [ "$was_connected" = 1 ]; then note "once started, it connects again with the same settings"; fi
    return 0
  fi
  if wait "$pid" 2>/dev/null; then status=0; else status=$?; fi
  rm -f -- "$(handover_file)"
  # The copy holding the lock may run from another folder (a build tree): named by its program.
  if [ -n "$holder" ] && [ "$holder" != "$pid" ] && running "$holder" &&
    holder_program="$(readlink -- "/proc/$holder/exe")" &&
    { [ "${holder_program##*/}" = vantrel ] || [ "${holder_program##*/}" = "vantrel (deleted)" ]; }; then
    note "another vantrel (process $holder, $holder_program) runs: the new copy asked it to open its settings and ended"
    return 1
  fi
  {
    echo "install.sh: vantrel did not start: it ended at once (exit status $status). It said:"
    sed 's/^/  /' -- "$start_output"
    # Only files that are there: a start that ended before its log began has none.
    echo "  (kept in $start_output$([ -f "$app_folder/logs/vantrel.log" ] && echo "; its log: $app_folder/logs/vantrel.log"))"
  } >&2
  return 1
}

# Starts the installed copy again when quit_running stopped one.
restart_stopped() {
  [ "${#stopped[@]}" -gt 0 ] && [ -x "$executable" ] || return 0
  start_application || return 1
  if [ -n "$started_pid" ]; then note "started $executable again (process $started_pid)"; fi
}

# Replaces file $2 whole with the file $1 (in the same folder), readable by everyone.
move_into_place() {
  chmod 644 -- "$1"
  mv -f -T -- "$1" "$2"
}

refresh_caches() {
  if command -v update-desktop-database >/dev/null && [ -d "$applications" ]; then
    update-desktop-database -q "$applications" || note "update-desktop-database failed; the menu may show the change later"
  fi
  if [ -d "$hicolor" ]; then
    # The theme folder's time tells icon loaders to look again; an icon cache exists only
    # where a theme index or an earlier cache is, and is then rebuilt so it does not hide
    # the change.
    touch -- "$hicolor"
    if command -v gtk-update-icon-cache >/dev/null && { [ -f "$hicolor/index.theme" ] || [ -f "$hicolor/icon-theme.cache" ]; }; then
      gtk-update-icon-cache -q -f -t "$hicolor" || note "gtk-update-icon-cache failed; icons may show later"
    fi
  fi
}

# Removes the folder $1 and then its parents up to (not including) $2, each only while empty.
remove_empty_folders() {
  local dir="$1"
  while [ "$dir" != "$2" ] && [ "${dir#"$2"/}" != "$dir" ]; do
    rmdir -- "$dir" 2>/dev/null || return 0
    dir="$(dirname -- "$dir")"
  done
}

# Reads a build's output: every line goes to the file $2, and how far it got shows as one
# line, rewritten in place, that starts with $1: the percent make prints ("[ 42%]"), or
# ninja's steps ("[12/345]").
show_build_progress() {
  local label="$1" log="$2" line percent shown=""
  printf '%s' "$label"
  while IFS= read -r line || [ -n "$line" ]; do
    printf '%s\n' "$line" >&3
    percent=""
    if [[ "$line" =~ ^\[\ *([0-9]+)%\] ]]; then
      percent="${BASH_REMATCH[1]}"
    elif [[ "$line" =~ ^\[([0-9]+)/([0-9]+)\] ]] && [ "${BASH_REMATCH[2]}" -gt 0 ]; then
      percent=$((BASH_REMATCH[1] * 100 / BASH_REMATCH[2]))
    fi
    if [ -n "$percent" ] && [ "$percent" != "$shown" ]; then
      shown="$percent"
      printf '\r%s %3d%%' "$label" "$percent"
    fi
  done 3>>"$log"
}

# Builds the application, optimized, in $build_dir. A new build folder gets the application
# alone (the tests' packages need not be there); one configured before keeps its choices.
# The compiler's output goes to a log; only a failure shows its last lines.
build_application() {
  local options=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVLX_BUILD_APP=ON) log label
  if [ ! -f "$build_dir/CMakeCache.txt" ]; then
    options+=(-DVLX_BUILD_TESTS=OFF -DVLX_BUILD_BENCH=OFF)
    label="Building vantrel for the first time (a few minutes):"
  else
    label="Building vantrel:"
  fi
  mkdir -p -- "$build_dir"
  log="$build_dir/configure.log"
  if ! cmake -S "$source_dir" -B "$build_dir" "${options[@]}" >"$log" 2>&1; then
    cat -- "$log" >&2
    die "the build could not be set up (above, also in $log)"
  fi
  log="$build_dir/build.log"
  : >"$log"
  if ! cmake --build "$build_dir" -j"$(nproc)" --target vantrel 2>&1 | show_build_progress "$label" "$log"; then
    printf ' failed\n'
    {
      echo "install.sh: the build failed. The last lines of its output:"
      tail -n 25 -- "$log" | sed 's/^/  /'
    } >&2
    die "the build failed; its whole output is in $log"
  fi
  printf '\r%s done (its whole output is in %s)\n' "$label" "$log"
}

# Strips the installed copy's executable: the debug information stays with the build.
strip_executable() {
  local file="$1"
  # Only a program the linker made (an ELF file) has anything to strip.
  [ "$(LC_ALL=C head -c 4 -- "$file")" = $'\177ELF' ] || return 0
  if ! command -v strip >/dev/null || ! strip --strip-all -- "$file"; then
    note "could not strip $file; it is installed with its debug information"
  fi
}

install_application() {
  if [ "$build" = 1 ]; then
    (cd "$source_dir" && ./scripts/install-deps.sh)
    build_application
  fi
  local built="$build_dir/vantrel.app"
  if [ ! -x "$built/Contents/bin/vantrel" ] || [ ! -f "$built/Contents/Info.json" ]; then
    die "no built application in $built (run without --no-build to build it)"
  fi
  [ "$(realpath -m -- "$built")" != "$(realpath -m -- "$target")" ] || die "$built is the installed copy itself"
  local exec
  exec="$(exec_value "$executable")" ||
    die "a launcher cannot run $executable: the path must be UTF-8 without control characters"

  mkdir -p -- "$app_folder" "$applications" "$(dirname -- "$icon_svg")" "$(dirname -- "$icon_png")"

  # The new copy is staged beside the installed one, so that it can replace it in one rename.
  local staged aside=""
  staged="$(mktemp -d -- "$app_folder/.vlx-install-staged-XXXXXX")"
  trap 'rm -rf -- "$staged"' EXIT
  cp -R --preserve=mode,timestamps -- "$built/." "$staged/"
  chmod 755 -- "$staged"
  strip_executable "$staged/Contents/bin/vantrel"

  keep_running_where_it_cannot_start "$staged/Contents/bin/vantrel"
  if [ "${#kept[@]}" = 0 ] && ! quit_running handover; then
    die "vantrel did not quit within a minute; the installed copy is unchanged"
  fi
  if [ -e "$target" ] || [ -L "$target" ]; then
    aside="$(mktemp -u -- "$app_folder/.vlx-install-old-XXXXXX")"
    mv -T -- "$target" "$aside"
  fi
  if ! mv -T -- "$staged" "$target"; then
    # The new copy could not be moved in: put the old one back, and start it again when it ran.
    if [ -n "$aside" ] && ! mv -T -- "$aside" "$target"; then
      die "could not move the new copy to $target; the old copy is kept at $aside"
    fi
    restart_stopped || true
    die "could not move the new copy to $target; the installed copy is unchanged"
  fi
  # The new copy is in place: should a step below fail, the copy that was running is
  # still started again, now the new build.
  trap 'if [ "$?" != 0 ]; then restart_stopped || true; fi' EXIT
  if [ -n "$aside" ]; then rm -rf -- "$aside"; fi
  # Copies an interrupted install left behind.
  rm -rf -- "$app_folder"/.vlx-install-staged-* "$app_folder"/.vlx-install-old-*
  install_launcher_entry
  exec="$(exec_value "$launcher_entry")" ||
    die "a launcher cannot run $launcher_entry: the path must be UTF-8 without control characters"

  local temp
  temp="$(mktemp -- "$applications/.vantrel.desktop.XXXXXX")"
  cat >"$temp" <<EOF
[Desktop Entry]
Type=Application
Name=vantrel
Comment=Sends your traffic through your remote proxy
Exec=$exec
Icon=vantrel
Terminal=false
Categories=Network;
StartupNotify=false
EOF
  move_into_place "$temp" "$launcher"

  local svg="$target/Contents/Resources/AppIcon.svg"
  temp="$(mktemp -- "$icon_svg.XXXXXX")"
  cp -- "$svg" "$temp"
  move_into_place "$temp" "$icon_svg"
  temp="$(mktemp -- "$icon_png.XXXXXX")"
  if command -v rsvg-convert >/dev/null && rsvg-convert -w 256 -h 256 -f png -o "$temp" -- "$svg"; then
    move_into_place "$temp" "$icon_png"
  else
    rm -f -- "$temp"
    note "no 256 px icon (it is drawn by rsvg-convert, package librsvg2-bin): only the scalable icon is installed"
  fi

  refresh_caches
  apply_start_at_login
  note "installed $target"
  note "launcher $launcher"
  trap - EXIT

  if [ "${#kept[@]}" -gt 0 ]; then
    kept_message
    return 0
  fi
  if [ "$start" = 1 ]; then
    start_application || exit 1
    [ -n "$started_pid" ] && started_message
    return 0
  fi
  # As after an update: the copy that was running starts again, now the new build.
  restart_stopped || exit 1
}

# A copy running from the installed folder where no new one could be started from here
# (no graphical session: SSH, a text console) keeps running, and its files are replaced
# under it: quit, it would leave the user without the proxy until they are back at the
# desktop. Sets kept=(their ids); $1 is the program of the new build.
kept=()
keep_running_where_it_cannot_start() {
  mapfile -t kept < <(running_copies)
  if [ "${#kept[@]}" -gt 0 ] && graphical_session_opens "$1"; then kept=(); fi
  return 0
}

# What became of the copies kept running.
kept_message() {
  cat <<EOF
vantrel is installed in $target. The copy that runs (process ${kept[*]}) was left
running with the build it started with: the new build could not be started from here, as
there is no graphical session here $no_session_why.
The new build takes over at its next start (Exit in its tray menu, then start vantrel
again from the application menu). Start at login is $(start_at_login_words).
EOF
}

# What to do with the copy that started_pid names.
started_message() {
  local quoted
  quoted="$(printf '%q' "$executable")"
  cat <<EOF
vantrel is installed in $target and running (process $started_pid): its icon is in the
system tray (without a tray, its menu is in a window of its own).
  Settings: start vantrel again (from the application menu, or run $quoted);
            a second start opens the settings window of the one running.
  To stop:  Exit in its tray menu, or run: kill $started_pid
  Its log:  $app_folder/logs/vantrel.log
  Remove:   bash $(printf '%q' "$source_dir/scripts/install.sh") --uninstall
EOF
}

# True when the desktop entry $1's Exec runs one of the programs given after it.
entry_runs() {
  local entry="$1" line program value
  shift
  line="$(sed -n '/^\[Desktop Entry\]/,/^\[/{s/^Exec *= *//p}' -- "$entry" 2>/dev/null | head -n 1)"
  for program in "$@"; do
    value="$(exec_value "$program")" || continue
    [ "$line" = "$value" ] && return 0
  done
  return 1
}

# Puts the desktop's proxy settings right with the installed application's own start-up
# repair: after a crash they may still point at the local proxy, which is about to go.
# What it prints (the desktop's own warnings among it) goes to $repair_log. False, the
# reason in repair_problem ("missing", "old" or "failed"), when they could not be put right
# or the application is not there to do it; with the application gone and nothing of its
# left to put right, there is nothing to do.
repair_log="$app_folder/logs/desktop-proxy-repair.log"
repair_problem=""
repair_desktop_proxy() {
  if [ ! -x "$executable" ]; then
    if ! left_to_repair; then
      note "$executable is not there, and nothing of vantrel's is left in the desktop's proxy settings"
      return 0
    fi
    repair_problem=missing
    return 1
  fi
  # A build from before the repair option would start as the application instead.
  if ! grep -qaF -e repair-desktop-proxy -- "$executable"; then
    repair_problem=old
    note "the installed vantrel is too old to check the desktop's proxy settings"
    return 1
  fi
  # Bounded like every other wait here: a desktop service that never answers must not
  # hold the uninstall for ever.
  local status=0
  mkdir -p -- "$(dirname -- "$repair_log")" &&
    timeout 120 "$executable" --repair-desktop-proxy </dev/null >"$repair_log" 2>&1 || status=$?
  if (( status != 0 )); then
    repair_problem=failed
    # A copy this script does not quit (one run from a build tree) holds the lock.
    if (( status != 124 )) && grep -q '^vantrel is running' -- "$repair_log"; then repair_problem=running; fi
    if (( status == 124 )); then
      note "vantrel did not finish putting the desktop's proxy settings right within 2 minutes; what it said is in $repair_log"
    else
      note "vantrel could not put the desktop's proxy settings right; what it said is in $repair_log"
    fi
    return 1
  fi
  rm -f -- "$repair_log"
}

# What the application's repair would still find to put right without it, said in
# left_words: the saved copy of the user's own settings (with its record of what vantrel
# set), or the desktop pointing at the local proxy at the stored port. False when nothing.
left_words=()
left_to_repair() {
  local port
  port="$(stored_port)"
  port="${port:-40440}"
  left_words=()
  if [ -e "$saved_desktop_proxy" ]; then
    left_words+=("your own proxy settings from before vantrel wait in $saved_desktop_proxy")
  fi
  if gnome_points_at "$port" || kde_points_at "$port"; then
    left_words+=("the desktop's proxy settings point at vantrel's local proxy (127.0.0.1:$port), which no longer runs")
  fi
  [ "${#left_words[@]}" -gt 0 ]
}

# True when GNOME's proxy settings point at the local proxy at port $1, as vantrel sets
# them: by hand at 127.0.0.1, or its PAC script there.
gnome_points_at() {
  local port="$1" scheme
  command -v gsettings >/dev/null || return 1
  case "$(gsettings get org.gnome.system.proxy mode 2>/dev/null)" in
    "'manual'")
      for scheme in http https; do
        if [ "$(gsettings get "org.gnome.system.proxy.$scheme" host 2>/dev/null)" = "'127.0.0.1'" ] &&
          [ "$(gsettings get "org.gnome.system.proxy.$scheme" port 2>/dev/null)" = "$port" ]; then
          return 0
        fi
      done ;;
    "'auto'")
      [ "$(gsettings get org.gnome.system.proxy autoconfig-url 2>/dev/null)" = "'http://127.0.0.1:$port/vlx.pac'" ] &&
        return 0 ;;
  esac
  return 1
}

# The same for KDE Plasma's kioslaverc.
kde_points_at() {
  local port="$1" file="$config_home/kioslaverc" value
  [ -f "$file" ] || return 1
  case "$(kioslaverc_value "$file" ProxyType)" in
    1)
      for value in "$(kioslaverc_value "$file" httpProxy)" "$(kioslaverc_value "$file" httpsProxy)"; do
        case "$value" in "http://127.0.0.1 $port" | "http://127.0.0.1:$port" | "http://127.0.0.1:$port/") return 0 ;; esac
      done ;;
    2) [ "$(kioslaverc_value "$file" 'Proxy Config Script')" = "http://127.0.0.1:$port/vlx.pac" ] && return 0 ;;
  esac
  return 1
}
# The value of key $2 in the proxy group of kioslaverc $1, as the last line that sets it.
kioslaverc_value() {
  sed -n '/^\[Proxy Settings\]/,/^\[/{s/^'"$2"' *= *//p}' -- "$1" 2>/dev/null | tail -n 1
}

# The settings a forced uninstall leaves as they are, and where the user's own are kept.
# $1: the stored port, read before a purge took the settings.
say_what_was_left() {
  local port="$1" record line
  cat >&2 <<EOF
install.sh: removed anyway (--force). Left as they were: the desktop's proxy settings,
  which may still point at vantrel's local proxy (127.0.0.1:${port:-40440}, or its PAC
  script there) that no longer runs: GNOME's org.gnome.system.proxy (gsettings) and, on
  KDE Plasma, the proxy in $config_home/kioslaverc. Set the proxy to none, or to
  your own, in the desktop's network settings.
EOF
  if [ -e "$saved_desktop_proxy" ]; then
    echo "  Your own proxy settings from before vantrel are kept in $saved_desktop_proxy." >&2
    # What the file records vantrel set, desktop by desktop.
    record="$(sed -n '/"setByForwarding"/,/^  []}]/p' -- "$saved_desktop_proxy" 2>/dev/null || true)"
    if [ -n "$record" ]; then
      echo "  What vantrel had set, as recorded there:" >&2
      while IFS= read -r line; do echo "  $line"; done <<<"$record" >&2
    fi
  fi
}

# Why nothing was removed, and what to do, as repair_problem says.
refusal_message() {
  local again install item
  again="$(printf '%q ' bash "$source_dir/scripts/install.sh" --uninstall)"
  if [ "$purge" = 1 ]; then again+="--purge"; fi
  install="$(printf '%q' "$source_dir/scripts/install.sh")"
  case "$repair_problem" in
    missing)
      echo "install.sh: nothing was removed: vantrel, which puts the desktop's proxy settings right, is no"
      echo "  longer installed ($executable is not there), and there is something to put right:"
      for item in "${left_words[@]}"; do echo "  - $item"; done
      echo "  Install it again (bash $install), then run this again:"
      echo "    ${again% }" ;;
    old)
      echo "install.sh: nothing was removed: the installed vantrel is too old to put the desktop's proxy"
      echo "  settings right. Install the new build (bash $install), then run this again:"
      echo "    ${again% }" ;;
    running)
      echo "install.sh: nothing was removed: another vantrel runs ($(lock_holder_words)), which this"
      echo "  script does not quit; it puts the desktop's proxy settings back as it quits. Quit it (Exit"
      echo "  in its tray menu), then run this again:"
      echo "    ${again% }" ;;
    *)
      cat <<EOF
install.sh: nothing was removed: the desktop's proxy settings could not be put right
  (what vantrel said is in $repair_log). They may still point at vantrel's local proxy,
  and once vantrel is gone nothing would put them right$([ -e "$saved_desktop_proxy" ] && echo "; your own settings from before vantrel wait in $saved_desktop_proxy").
  Outside your desktop session (SSH, a text console) its settings cannot be reached: run
  this again from a terminal in your desktop session:
    ${again% }
EOF
      ;;
  esac
  echo "  To remove it anyway, leaving the desktop's proxy settings as they are, add --force."
}

# The process holding the single-instance lock, and its program, as far as they can be told.
lock_holder_words() {
  local holder program
  holder="$(cat -- "$(lock_file)" 2>/dev/null)" || holder=""
  if [[ "$holder" =~ ^[0-9]+$ ]] && program="$(readlink -- "/proc/$holder/exe" 2>/dev/null)"; then
    printf 'process %s, %s' "$holder" "$program"
  else
    printf 'it holds %s' "$(lock_file)"
  fi
}

# Keeps what the failed repair said through a purge, as the message named it: "save" puts
# it aside, without an argument it is put back.
keep_repair_log() {
  local aside="$app_folder.repair-log"
  if [ "${1:-}" = save ]; then
    if [ -f "$repair_log" ]; then mv -f -- "$repair_log" "$aside"; fi
  elif [ -f "$aside" ]; then
    mkdir -p -- "$(dirname -- "$repair_log")" && mv -f -- "$aside" "$repair_log"
  fi
}

# The local port stored in the settings; empty when none is.
stored_port() {
  sed -n 's/.*"VLX_Port"[[:space:]]*:[[:space:]]*\([0-9]*\).*/\1/p' -- "$settings_file" 2>/dev/null |
    tail -n 1 || true
}

uninstall_application() {
  local port
  port="$(stored_port)"
  # Asked to leave word when it was connected: should the uninstall be refused, the copy
  # started again connects as before.
  if ! quit_running handover; then
    die "vantrel did not quit within a minute; nothing was removed"
  fi
  local repaired=1
  repair_desktop_proxy || repaired=0
  if [ "$repaired" = 0 ] && [ "$force" = 0 ]; then
    refusal_message >&2
    # Nothing was removed, so the copy quit above runs again.
    restart_stopped || true
    exit 1
  fi
  rm -f -- "$(handover_file)"
  remove_start_at_login

  rm -f -- "$launcher" "$launcher_entry" "$icon_svg" "$icon_png"
  rm -rf -- "$target" "$app_folder"/.vlx-install-staged-* "$app_folder"/.vlx-install-old-* \
    "$app_folder"/.vlx-update-staged-* "$app_folder"/.vlx-update-old-* "$app_folder/.vlx-update-trial"
  if [ "$purge" = 1 ]; then
    rm -rf -- "$config_home/vantrel" "$cache_home/vantrel"
    # The user's own desktop proxy settings, saved before vantrel changed them, go only
    # once they are back in place.
    local item
    keep_repair_log save
    if [ "$repaired" = 0 ] && [ -e "$saved_desktop_proxy" ]; then
      for item in "$app_folder"/* "$app_folder"/.[!.]* "$app_folder"/..?*; do
        if [ -e "$item" ] || [ -L "$item" ]; then [ "$item" = "$saved_desktop_proxy" ] || rm -rf -- "$item"; fi
      done
      note "kept $saved_desktop_proxy: it holds your own desktop proxy settings from before vantrel, which could not be put back"
    else
      rm -rf -- "$app_folder"
    fi
    keep_repair_log
  fi

  refresh_caches
  # An index of no entries says no more than no index: drop the one the refresh left.
  local mime_cache="$applications/mimeinfo.cache"
  if [ -f "$mime_cache" ] && ! grep -q -v -e '^\[MIME Cache\]$' -e '^$' -- "$mime_cache"; then
    rm -f -- "$mime_cache"
  fi
  remove_empty_folders "$(dirname -- "$icon_svg")" "$data_home"
  remove_empty_folders "$(dirname -- "$icon_png")" "$data_home"
  remove_empty_folders "$applications" "$data_home"
  remove_empty_folders "$app_folder" "$data_home"
  # The stored start-at-login choice stays with the settings: an install brings the entry
  # back in line with it.
  note "uninstalled vantrel$([ "$purge" = 1 ] && echo ", its settings and logs" || echo "; settings and logs stay")"
  if [ "$repaired" = 0 ]; then say_what_was_left "$port"; fi
}

if [ "$mode" = install ]; then install_application; else uninstall_application; fi
