#!/usr/bin/env bash
# Installs the Debian packages vantrel needs.
#
#   bash scripts/install-deps.sh          what building and running the application need
#   bash scripts/install-deps.sh --test   those and the tools of the tests and the benchmark
#
# Safe to run again: only missing packages are installed. It says which are missing and
# why before it asks for sudo; without sudo rights it prints the command to run and stops.
# No daemon a package brings starts while the packages install, and with --test the
# servers the tests and the benchmark start themselves (squid, nginx, tinyproxy, haproxy)
# are left disabled and stopped as system services.
set -euo pipefail

die() { echo "install-deps.sh: $*" >&2; exit 1; }
note() { echo "install-deps.sh: $*"; }

with_tests=0
case "${1:-}" in
  "") ;;
  --test) with_tests=1 ;;
  -h | --help) sed -n '4,5s/^# \{0,1\}//p' "$0"; exit 0 ;;
  *) die "unknown option $1 (see --help)" ;;
esac

# Building, and what the installed application runs or reads at run time (unzip for the
# self-update, xdg-open and gdbus for "Share log", gsettings' backend for GNOME's proxy
# settings, the fonts of its windows); install.sh draws the menu icon with rsvg-convert.
run_packages=(
  build-essential cmake pkg-config
  libasio-dev libcurl4-openssl-dev nlohmann-json3-dev libssl-dev ca-certificates
  libglib2.0-dev libglib2.0-bin gsettings-desktop-schemas dconf-gsettings-backend dconf-service
  qt6-base-dev qt6-svg-dev qt6-base-dev-tools libqt6svg6 qt6-qpa-plugins libx11-dev
  fonts-inter fonts-dejavu-core
  unzip xdg-utils dbus desktop-file-utils librsvg2-bin gtk-update-icon-cache
)
# The tests and the benchmark: GoogleTest, the servers they start themselves, a PAC
# engine to check the served script, X and desktop tools for the shell's tests and
# screenshots, KDE's config tools, shellcheck for the update's scripts, clang for the fuzz
# target, wrk for the benchmark.
test_packages=(
  libgtest-dev libgmock-dev googletest libpacparser-dev
  tinyproxy squid nginx-light haproxy wrk
  openssl curl zip dbus-x11 xvfb x11-utils xdotool imagemagick trayer
  iproute2 iputils-ping procps psmisc libkf5config-bin dconf-cli shellcheck
  clang libclang-rt-14-dev
)
# Services the test packages bring; the tests and the benchmark start their own.
test_daemons=(squid nginx tinyproxy haproxy)

# Installed: unpacked and configured, or only waiting for triggers (as while another apt
# run is under way). Only the package's state counts, not what is wanted of it: a held
# package, or one marked for removal, is there until something removes it.
installed() {
  case "$(dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null)" in
    installed | triggers-pending | triggers-awaited) return 0 ;;
    *) return 1 ;;
  esac
}
missing_of() {
  local p
  for p in "$@"; do installed "$p" || echo "$p"; done
}

mapfile -t missing_run < <(missing_of "${run_packages[@]}")
missing_test=()
if [ "$with_tests" = 1 ]; then mapfile -t missing_test < <(missing_of "${test_packages[@]}"); fi
missing=(${missing_run[@]+"${missing_run[@]}"} ${missing_test[@]+"${missing_test[@]}"})

# The packages' services that would run as a system service after the install: enabled
# to start at boot, or running now.
service_enabled() {
  if command -v systemctl >/dev/null; then
    systemctl is-enabled --quiet "$1" 2>/dev/null
  else
    compgen -G "/etc/rc[2-5].d/S[0-9][0-9]$1" >/dev/null
  fi
}
service_running() {
  if [ -d /run/systemd/system ]; then
    systemctl is-active --quiet "$1" 2>/dev/null
  elif [ -x "/etc/init.d/$1" ]; then
    "/etc/init.d/$1" status >/dev/null 2>&1
  else
    return 1
  fi
}
daemons_to_disable() {
  local d
  [ "$with_tests" = 1 ] || return 0
  for d in "${test_daemons[@]}"; do
    if service_enabled "$d" || service_running "$d"; then echo "$d"; fi
  done
}

mapfile -t daemons < <(daemons_to_disable)
if [ "${#missing[@]}" -eq 0 ] && [ "${#daemons[@]}" -eq 0 ]; then exit 0; fi

if [ "${#missing_run[@]}" -gt 0 ]; then
  note "building and running vantrel needs these packages, which are missing: ${missing_run[*]}"
fi
if [ "${#missing_test[@]}" -gt 0 ]; then
  note "the tests and the benchmark need these packages, which are missing: ${missing_test[*]}"
fi
if [ "${#daemons[@]}" -gt 0 ]; then
  note "these system services are on, and the tests start their own servers instead: ${daemons[*]}"
fi

# What to run as root, for a user who has to do it another way.
commands=()
if [ "${#missing[@]}" -gt 0 ]; then commands+=("sudo apt-get install --no-install-recommends ${missing[*]}"); fi
for d in ${daemons[@]+"${daemons[@]}"}; do
  if [ -d /run/systemd/system ]; then
    commands+=("sudo systemctl disable --now $d")
  elif command -v systemctl >/dev/null; then
    commands+=("sudo systemctl disable $d")
  else
    commands+=("sudo update-rc.d $d disable")
  fi
done
# The command the user ran: this script, or the one that ran it (which says so).
again="${VLX_SETUP_COMMAND:-bash $(printf '%q' "$0")${1:+ $1}}"
cannot_sudo() {
  local c
  echo "install-deps.sh: $1" >&2
  echo "Have a user with sudo rights (or root) run this, then run $again again:" >&2
  for c in "${commands[@]}"; do echo "  $c" >&2; done
  exit 1
}

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || cannot_sudo "installing packages needs root, and sudo is not installed"
  # Without asking anything, sudo tells whether it would ask for a password or refuses.
  if ! refusal="$(LC_ALL=C sudo -n true 2>&1)"; then
    refusal="${refusal//$'\n'/ }"
    case "$refusal" in
      *"password is required"*) ;;
      *) cannot_sudo "sudo refused without asking for a password: ${refusal:-no reason given}" ;;
    esac
    # sudo asks on the terminal; without one it could only fail.
    if ! { : </dev/tty; } 2>/dev/null; then
      cannot_sudo "sudo needs your password and there is no terminal here to ask for it (nothing was asked)"
    fi
    note "sudo asks for your password to do this"
    # The prompt goes to the terminal; what sudo says when it does not allow it is kept.
    if ! refusal="$(LC_ALL=C sudo -v 2>&1)"; then
      cannot_sudo "sudo did not allow $(id -un) to install packages: ${refusal//$'\n'/ }"
    fi
  fi
  SUDO=(sudo)
fi

# A policy-rc.d keeps the daemons of the new packages from starting while they install. It
# is made only where none exists (a system's own stays as it is) and removed, by its
# marker, when this script ends in any way.
policy=/usr/sbin/policy-rc.d
marker="# vantrel: no service starts while its packages install"
policy_ours=0
remove_policy() {
  if [ "$policy_ours" = 1 ]; then
    "${SUDO[@]}" sh -c 'grep -qxF "$1" "$2" && rm -f "$2"' sh "$marker" "$policy" || true
    policy_ours=0
  fi
}
trap remove_policy EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -qq
  # set -C: the file is created only when none is there.
  if "${SUDO[@]}" sh -c 'set -C; printf "#!/bin/sh\n%s\nexit 101\n" "$1" >"$2" && chmod 755 "$2"' sh "$marker" "$policy" 2>/dev/null; then
    policy_ours=1
  fi
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
  remove_policy
  # A package may have brought a service that is on now.
  mapfile -t daemons < <(daemons_to_disable)
fi

for d in ${daemons[@]+"${daemons[@]}"}; do
  # systemctl disables without a running systemd too (and then through update-rc.d).
  if command -v systemctl >/dev/null; then
    "${SUDO[@]}" systemctl disable --quiet "$d" 2>/dev/null || "${SUDO[@]}" update-rc.d "$d" disable
  else
    "${SUDO[@]}" update-rc.d "$d" disable
  fi
  if service_running "$d"; then
    if [ -d /run/systemd/system ]; then
      "${SUDO[@]}" systemctl stop "$d"
    else
      "${SUDO[@]}" "/etc/init.d/$d" stop >/dev/null
    fi
  fi
  note "disabled the system service $d"
done
