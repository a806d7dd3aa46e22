#!/usr/bin/env bash
# Applies each forwarding mode with the default (dconf) settings back end on a private
# D-Bus session in a temporary home (tests/support/private-session.sh), and reads the
# result back with the gsettings CLI.
set -euo pipefail

probe="$1"

if [ "${2:-}" != "--inside" ]; then
  for tool in dbus-run-session gsettings; do
    if ! command -v "$tool" >/dev/null; then echo "SKIP: $tool is not installed"; exit 77; fi
  done
  if [ ! -x /usr/libexec/dconf-service ] && ! command -v dconf-service >/dev/null; then
    echo "SKIP: dconf-service is not installed (package dconf-service)"
    exit 77
  fi
  # The bus may start dconf (and nothing else installed): its service file is the only one.
  dconf_service=/usr/share/dbus-1/services/ca.desrt.dconf.service
  [ -f "$dconf_service" ] || { echo "SKIP: $dconf_service is missing"; exit 77; }
  set +e
  bash "$(dirname "$0")/../support/private-session.sh" --service "$dconf_service" -- bash "$0" "$probe" --inside
  rc=$?
  set -e
  exit "$rc"
fi

# dconf must keep a write on this bus, or there is nothing to test.
gsettings set org.gnome.system.proxy autoconfig-url 'http://probe.invalid/' 2>/dev/null || true
if [ "$(gsettings get org.gnome.system.proxy autoconfig-url 2>/dev/null)" != "'http://probe.invalid/'" ] ||
   [ ! -e "$XDG_CONFIG_HOME/dconf/user" ]; then
  echo "SKIP: dconf does not keep settings on this session bus"
  exit 77
fi
gsettings reset org.gnome.system.proxy autoconfig-url

failures=0
expect() {  # expect <schema> <key> <value>
  local got
  got="$(gsettings get "$1" "$2")"
  if [ "$got" != "$3" ]; then echo "FAIL: $1 $2 is $got, expected $3"; failures=$((failures + 1)); fi
}
apply() {
  local out
  out="$("$probe" proxy "$1" "$2")"; echo "$out"
  if ! grep -qx 'RESULT: true' <<<"$out"; then echo "FAIL: $1 was not applied"; failures=$((failures + 1)); fi
}

echo "== global 40440"
apply global 40440
expect org.gnome.system.proxy mode "'manual'"
expect org.gnome.system.proxy.http host "'127.0.0.1'"
expect org.gnome.system.proxy.http port 40440
expect org.gnome.system.proxy.https host "'127.0.0.1'"
expect org.gnome.system.proxy.https port 40440
expect org.gnome.system.proxy.socks host "''"
expect org.gnome.system.proxy ignore-hosts "['*.local', '169.254.0.0/16', 'localhost', '127.0.0.1']"

echo "== pac 40440"
apply pac 40440
expect org.gnome.system.proxy mode "'auto'"
expect org.gnome.system.proxy autoconfig-url "'http://127.0.0.1:40440/vlx.pac'"
expect org.gnome.system.proxy.http host "''"

echo "== disabled"
apply disabled 0
expect org.gnome.system.proxy mode "'none'"
expect org.gnome.system.proxy autoconfig-url "''"

echo "== a crash in global, then the repair an uninstall runs"
gsettings set org.gnome.system.proxy.http host 'proxy.example.test'
gsettings set org.gnome.system.proxy.http port 3128
gsettings set org.gnome.system.proxy mode 'manual'
before="$(gsettings list-recursively org.gnome.system.proxy)"
apply global 40440  # the probe ends with the proxy still on, as a crash leaves it
expect org.gnome.system.proxy.http host "'127.0.0.1'"
repair() {  # repair <expected exit status> [command to run it under...]
  local want="$1" rc=0
  shift
  "$@" "$probe" repair-desktop-proxy 2>"$XDG_RUNTIME_DIR/repair.err" || rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL: the repair ended with $rc, expected $want: $(cat "$XDG_RUNTIME_DIR/repair.err")"
    failures=$((failures + 1))
  fi
}
# A running instance holds the lock: the repair leaves its settings alone and says so.
repair 1 flock "$XDG_RUNTIME_DIR/com.vantrel.lock"
if ! grep -q 'vantrel is running' "$XDG_RUNTIME_DIR/repair.err"; then
  echo "FAIL: no word of the running instance"; failures=$((failures + 1))
fi
expect org.gnome.system.proxy.http host "'127.0.0.1'"
repair 0
if [ "$(gsettings list-recursively org.gnome.system.proxy)" != "$before" ]; then
  echo "FAIL: the repair did not put the user's own proxy back"; failures=$((failures + 1))
fi
if [ -e "$XDG_DATA_HOME/vantrel/saved-desktop-proxy.json" ]; then
  echo "FAIL: the saved settings stayed after they were put back"; failures=$((failures + 1))
fi
# Nothing left to repair: right, and nothing touched.
repair 0
if [ "$(gsettings list-recursively org.gnome.system.proxy)" != "$before" ]; then
  echo "FAIL: a repair with nothing to do changed the settings"; failures=$((failures + 1))
fi

echo "== a switch under a dconf profile without the user's database, then a normal start"
# The user's own proxy, in the user's database.
gsettings set org.gnome.system.proxy.http host '10.9.9.9'
gsettings set org.gnome.system.proxy.http port 3128
gsettings set org.gnome.system.proxy mode 'manual'
before="$(gsettings list-recursively org.gnome.system.proxy)"
# A profile naming only a system database: every key reads as never set, none can be written.
profile="$XDG_RUNTIME_DIR/no-user-db.profile"
printf 'system-db:vlx-absent\n' >"$profile"
out="$(DCONF_PROFILE="$profile" "$probe" proxy global 40440)"; echo "$out"
if ! grep -qx 'RESULT: false' <<<"$out"; then echo "FAIL: the switch did not fail"; failures=$((failures + 1)); fi
# The desktop's own line reaches standard output here (the application's log in the application).
for line in "The user's own GNOME proxy settings cannot be read: none of them can be written, so no user settings database is in use" \
            "LOG: Failed to read the desktop's own proxy settings; the desktop's proxy settings stay as they are"; do
  if ! grep -qxF "$line" <<<"$out"; then echo "FAIL: no line \"$line\""; failures=$((failures + 1)); fi
done
if [ -e "$XDG_DATA_HOME/vantrel/saved-desktop-proxy.json" ]; then
  echo "FAIL: settings read without the user's database were saved: $(cat "$XDG_DATA_HOME/vantrel/saved-desktop-proxy.json")"
  failures=$((failures + 1))
fi
repair 0
expect org.gnome.system.proxy mode "'manual'"
expect org.gnome.system.proxy.http host "'10.9.9.9'"
expect org.gnome.system.proxy.http port 3128
if [ "$(gsettings list-recursively org.gnome.system.proxy)" != "$before" ]; then
  echo "FAIL: the normal start changed the user's own proxy"; failures=$((failures + 1))
fi

echo "== a key locked after the switch, then quit"
# The user's own proxy from above is in place; the switch writes over it.
apply global 40440
# The administrator then locks the http port (no value of the system's: it reads as GNOME's
# default), in a system database beside the user's one.
if command -v dconf >/dev/null; then
  mkdir -p "$XDG_RUNTIME_DIR/admin.d/locks"
  printf '[system/proxy]\n' >"$XDG_RUNTIME_DIR/admin.d/admin"
  printf '/system/proxy/http/port\n' >"$XDG_RUNTIME_DIR/admin.d/locks/admin"
  dconf compile "$XDG_RUNTIME_DIR/admin.db" "$XDG_RUNTIME_DIR/admin.d"
  printf 'user-db:user\nfile-db:%s\n' "$XDG_RUNTIME_DIR/admin.db" >"$XDG_RUNTIME_DIR/locked.profile"
  out="$(DCONF_PROFILE="$XDG_RUNTIME_DIR/locked.profile" "$probe" proxy disabled 0)"; echo "$out"
  if ! grep -qx 'RESULT: false' <<<"$out"; then echo "FAIL: the quit counted as done"; failures=$((failures + 1)); fi
  for line in "The GNOME proxy settings were put back only in part: org.gnome.system.proxy.http port cannot be written (locked, or no user settings database); put back: org.gnome.system.proxy.http host, org.gnome.system.proxy.https host, org.gnome.system.proxy.https port, org.gnome.system.proxy.socks host, org.gnome.system.proxy.socks port, org.gnome.system.proxy autoconfig-url, org.gnome.system.proxy ignore-hosts" \
              "LOG: Failed to restore the desktop's own proxy settings; they stay saved in $XDG_DATA_HOME/vantrel/saved-desktop-proxy.json"; do
    if ! grep -qxF "$line" <<<"$out"; then echo "FAIL: no line \"$line\""; failures=$((failures + 1)); fi
  done
  # Under the lock: the user's own settings, the locked key as the system has it.
  DCONF_PROFILE="$XDG_RUNTIME_DIR/locked.profile" expect org.gnome.system.proxy.http host "'10.9.9.9'"
  DCONF_PROFILE="$XDG_RUNTIME_DIR/locked.profile" expect org.gnome.system.proxy.http port 8080
  DCONF_PROFILE="$XDG_RUNTIME_DIR/locked.profile" expect org.gnome.system.proxy mode "'manual'"
  if [ ! -e "$XDG_DATA_HOME/vantrel/saved-desktop-proxy.json" ]; then
    echo "FAIL: the settings not put back were not kept"; failures=$((failures + 1))
  fi
  # The lock gone, the next start puts back the one key left.
  repair 0
  if [ "$(gsettings list-recursively org.gnome.system.proxy)" != "$before" ]; then
    echo "FAIL: the user's own proxy is not back once the lock is gone"; failures=$((failures + 1))
  fi
else
  echo "SKIP: the locked key (dconf, package dconf-cli, compiles the system database)"
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
