#!/usr/bin/env bash
# End to end with the real application and nothing replaced inside it: in a network and
# mount namespace of its own, /etc/hosts sends the configuration host and the reachability
# test sites to a local HTTPS server (openssl s_server), and the update host to a second
# one, whose certificate comes from a test CA that the replaced system CA bundle trusts; a
# real tinyproxy with BasicAuth is the remote proxy. The update server offers nothing newer.
# First start, with connect at start-up on: the update server holds its answer until the
# test has seen the splash window and no tray item; once it answers, the splash closes, the
# tray item appears and the application connects by itself. Second start, with connect at
# start-up off: the test chooses Connect in the tray menu (over D-Bus, through a
# status-notifier tray host under Xvfb). Each time it fetches a page through the local
# port, chooses Exit, and checks the desktop proxy is off again. Then the desktop proxy
# is never left broken: a start after kill -9 (GLOBAL with "disabled" stored since, PAC
# with the settings file gone) turns it off before the tray item appears; SIGHUP turns it
# off; a proxy of the user's own comes back on disconnect and after a crash; the tray's
# tooltip says the state and the server's warnings; a GNOME write that fails gives a
# warning notification and never the success one, and the tooltip names it.
#   tests/app/end-to-end.sh <vantrel executable> <vlx_tray_host>
# Exit code 77: skipped (the reason is printed).
set -euo pipefail
app="$1" tray_host="$2"
here="$(cd "$(dirname "$0")" && pwd)"
source_dir="$(cd "$here/../.." && pwd)"

skip() { echo "SKIPPED: $*"; exit 77; }
[ -x "$app" ] || skip "the vantrel executable is not built: it needs lib/connection/VantrelManager.cpp and implementations/SystemSettingsManager.cpp"
[ "$(id -u)" -eq 0 ] || skip "needs root for its own network and mount namespace"
for tool in unshare ip mount umount openssl tinyproxy curl gsettings Xvfb dbus-run-session dbus-monitor xdotool; do
  command -v "$tool" >/dev/null || skip "$tool is not installed"
done

# The configuration host is the one the link check accepts; the test sites are the
# reachability checker's. Both can be given explicitly.
validator="$source_dir/lib/connection/LinkValidator.h"
config_host="${VLX_E2E_CONFIG_HOST:-$(sed -n 's/.*configHostName = "\([^"]*\)".*/\1/p' "$validator" 2>/dev/null).$(
  sed -n 's/.*configTopLevelDomains{"\([^"]*\)".*/\1/p' "$validator" 2>/dev/null)}"
test_sites="${VLX_E2E_TEST_SITES:-$(sed -n '/::defaultHosts() {/,/^}/p' "$source_dir"/lib/connection/InternetChecker.cpp 2>/dev/null |
  grep -oE '"https://[A-Za-z0-9.-]+"' | tr -d '"' | sed 's#https://##' | tr '\n' ' ')}"
update_host="${VLX_E2E_UPDATE_HOST:-$(cat "$source_dir"/lib/update/*.cpp 2>/dev/null |
  sed -n 's/.*kUpdateHost = "\([^"]*\)".*/\1/p')}"
[ "$config_host" != "." ] || config_host=""
[ -n "$config_host" ] || skip "cannot tell the configuration host (set VLX_E2E_CONFIG_HOST)"
[ -n "$test_sites" ] || skip "cannot tell the reachability test sites (set VLX_E2E_TEST_SITES)"
[ -n "$update_host" ] || skip "cannot tell the update host (set VLX_E2E_UPDATE_HOST)"

if [ -z "${VLX_E2E_INSIDE:-}" ]; then
  exec unshare --net --mount --fork env VLX_E2E_INSIDE=1 VLX_E2E_CONFIG_HOST="$config_host" \
    VLX_E2E_TEST_SITES="$test_sites" VLX_E2E_UPDATE_HOST="$update_host" \
    bash "$source_dir/tests/support/private-session.sh" -- bash "$0" "$@"
fi

# --- inside the namespaces ---
mount --make-rprivate /
# Display sockets of this namespace only: in a network namespace of its own the X server
# always finds display 0 free, and would otherwise replace or remove the socket file of
# another test's display 0 in the shared /tmp, and lose its own the same way.
mkdir -p -m 1777 /tmp/.X11-unix
mount -t tmpfs -o mode=1777 tmpfs /tmp/.X11-unix
ip link set lo up
. "$here/desktop-lib.sh"
work="$(mktemp -d)"
trap 'cleanup_desktop; rm -rf "$work"' EXIT
origin_host="origin.vantrel.test"
proxy_port=40555 tinyproxy_port=38888
fail() {
  echo "FAIL: $*"
  echo "--- application log"; cat "$XDG_DATA_HOME/vantrel/logs/vantrel.log" 2>/dev/null || true
  echo "--- application output"; cat "$work/app.out" 2>/dev/null || true
  if [ -n "${app_pid:-}" ] && kill -0 "$app_pid" 2>/dev/null; then echo "(the application is still running)"; fi
  exit 1
}

# A test CA, and one server certificate for every name the server answers for.
sans="DNS:$config_host,DNS:$origin_host,DNS:$update_host"
for site in $test_sites; do sans="$sans,DNS:$site"; done
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=vantrel end-to-end CA" \
  -keyout "$work/ca.key" -out "$work/ca.pem" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
openssl req -new -newkey rsa:2048 -nodes -subj "/CN=$config_host" -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nextendedKeyUsage=serverAuth\n' "$sans" >"$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial -days 2 \
  -extfile "$work/server.ext" -out "$work/server.pem" 2>/dev/null

# Names and trust of this namespace only.
# The update host has an address of its own, so its server can hold an answer without
# stopping the configuration server.
printf '127.0.0.1 localhost %s %s %s\n127.0.0.2 %s\n' "$config_host" "$origin_host" "$test_sites" "$update_host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
cp "$work/ca.pem" "$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt

# The configuration reply, the test sites' page and the origin's page, all on port 443.
token="ZTJldGVzdHRva2Vu"
mkdir -p "$work/www/getonlineconfigsq"
config_reply() {  # $1: the status message's type, $2: its text
  cat >"$work/www/getonlineconfigsq/$token" <<JSON
{"userprofile":"vlxuser","server":"127.0.0.1","server_port":$tinyproxy_port,"server_password":"vlxpass","wayname":"e2e","message":{"type":$1,"text":"$2"}}
JSON
}
config_reply 1 "Subscription active"
echo "reachable" >"$work/www/index.html"
echo "hello from the origin" >"$work/www/hello.txt"
(cd "$work/www" && exec openssl s_server -accept 127.0.0.1:443 -cert "$work/server.pem" -key "$work/server.key" -WWW -quiet) \
  >"$work/https.log" 2>&1 &
desktop_pids+=($!)

# The update service: "getupdate" offers a build no newer than any. While it is a FIFO the
# server waits in opening it, so the answer goes out only when the test writes it.
update_reply='{"targetBuild":0,"downloadUrl":"https://'"$update_host"'/vlx-update-0.zip","shasum":"0"}'
mkdir -p "$work/updates"
mkfifo "$work/updates/getupdate"
(cd "$work/updates" && exec openssl s_server -accept 127.0.0.2:443 -cert "$work/server.pem" -key "$work/server.key" -WWW -quiet) \
  >"$work/updates.log" 2>&1 &
desktop_pids+=($!)

cat >"$work/tinyproxy.conf" <<CONF
Port $tinyproxy_port
Listen 127.0.0.1
Timeout 60
MaxClients 20
Allow 127.0.0.1
BasicAuth vlxuser vlxpass
ConnectPort 443
LogLevel Info
CONF
tinyproxy -d -c "$work/tinyproxy.conf" >"$work/tinyproxy.log" 2>&1 &
desktop_pids+=($!)

private_folders "$work/user"
export GSETTINGS_BACKEND=keyfile
unset QT_QPA_PLATFORM
mkdir -p "$XDG_CONFIG_HOME/vantrel"
write_settings() {  # $1: connect at start-up, true or false; $2: forwarding mode (global)
  cat >"$XDG_CONFIG_HOME/vantrel/defaults.json" <<JSON
{"VLX_CredentialsLink":"https://$config_host/getonlineconfigsq/$token","VLX_Port":$proxy_port,"VLX_SystemTrafficForwarding":"${2:-global}","VLX_AutoConnect":$1}
JSON
}
for _ in $(seq 50); do curl -s -o /dev/null "https://$config_host/index.html" && break; sleep 0.1; done

# The visible splash window: the application's 500 x 500 window named "vantrel".
splash_shown() {
  local id
  for id in $(xdotool search --onlyvisible --name '^vantrel$' 2>/dev/null); do
    xdotool getwindowgeometry "$id" 2>/dev/null | grep -q 'Geometry: 500x500' && return 0
  done
  return 1
}

# Connected: the menu offers Disconnect, the desktop proxy points at the local port, and a
# page comes through it from the remote proxy.
check_connected() {
  wait_for_menu "Disconnect|Update configuration|-|Settings...|Check for updates...|-|Exit" 300 || fail "did not connect"
  [ "$(gsettings get org.gnome.system.proxy mode)" = "'manual'" ] || fail "the desktop proxy is not set while connected"
  body="$(curl -sS --max-time 20 --proxy "http://127.0.0.1:$proxy_port" "https://$origin_host/hello.txt")" ||
    fail "no answer through the local proxy"
  [ "$body" = "hello from the origin" ] || fail "unexpected page through the local proxy: $body"
  grep -q "CONNECT" "$work/tinyproxy.log" || fail "the request did not pass through tinyproxy"
}

exit_app() {
  [ "$(tray_command 'click Exit')" = clicked ] || fail "cannot choose Exit"
  status=0; wait "$app_pid" || status=$?
  [ "$status" -eq 0 ] || fail "the application exited with $status"
  [ "$(gsettings get org.gnome.system.proxy mode)" = "'none'" ] || fail "Exit left the desktop proxy on"
  if curl -s --max-time 5 -o /dev/null --proxy "http://127.0.0.1:$proxy_port" "https://$origin_host/hello.txt"; then
    fail "the local proxy still answers after Exit"
  fi
}

# VLX_E2E_DESKTOP=KDE: the session is KDE Plasma's, whose own proxy settings must follow
# GNOME's: on while connected, off again after Exit.
if [ -n "${VLX_E2E_DESKTOP:-}" ]; then
  command -v kreadconfig5 >/dev/null || skip "kreadconfig5 is not installed (package libkf5config-bin)"
  export XDG_CURRENT_DESKTOP="$VLX_E2E_DESKTOP"
  kde_proxy_type() { kreadconfig5 --file "$XDG_CONFIG_HOME/kioslaverc" --group "Proxy Settings" --key ProxyType; }
  # The user's own KDE settings: no proxy.
  kwriteconfig5 --file "$XDG_CONFIG_HOME/kioslaverc" --group "Proxy Settings" --key ProxyType 0
  eval "gnome_$(declare -f check_connected)"
  eval "gnome_$(declare -f exit_app)"
  check_connected() {
    gnome_check_connected
    [ "$(kde_proxy_type)" = 1 ] || fail "KDE's proxy is not set while connected"
  }
  exit_app() {
    gnome_exit_app
    [ "$(kde_proxy_type)" = 0 ] || fail "Exit left KDE's proxy on"
  }
fi

start_display
start_tray_host "$tray_host"

# First start: splash during the update check, then the tray item and the automatic connect.
write_settings true
"$app" >"$work/app.out" 2>&1 &
app_pid=$!
desktop_pids+=($app_pid)
for _ in $(seq 100); do splash_shown && break; sleep 0.1; done
splash_shown || fail "no splash window while the update check runs"
case "$(tray_command labels)" in
  error*) ;;
  *) fail "a tray item exists before the update check has ended" ;;
esac
timeout 20 bash -c 'printf "%s" "$1" >"$2"' _ "$update_reply" "$work/updates/getupdate" ||
  fail "the application never asked the update service"
tray_command wait | grep -q '^item ' || fail "the application registered no tray item"
for _ in $(seq 50); do splash_shown || break; sleep 0.1; done
! splash_shown || fail "the splash window stayed after the update check"
check_connected
grep -q "Build version is up-to-date" "$XDG_DATA_HOME/vantrel/logs/vantrel.log" ||
  fail "the update check did not get the update service's answer"
exit_app
echo "start-up with connect at start-up: PASS"

# Second start: the update service answers at once; connecting is chosen in the menu.
rm "$work/updates/getupdate"
printf '%s' "$update_reply" >"$work/updates/getupdate"
write_settings false
"$app" >"$work/app.out" 2>&1 &
app_pid=$!
desktop_pids+=($app_pid)
tray_command wait | grep -q '^item ' || fail "the application registered no tray item"
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit" || fail "menu before connecting"
[ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
check_connected
exit_app
echo "connect from the menu: PASS"

# --- the desktop proxy is never left broken, and the user's own survives ---
mode() { gsettings get org.gnome.system.proxy mode; }
every_proxy_key() { gsettings list-recursively org.gnome.system.proxy | sort; }
start_app() {
  "$app" >"$work/app.out" 2>&1 &
  app_pid=$!
  desktop_pids+=($app_pid)
}
# Starts the application with the update service holding its answer, so the start-up
# stays in the splash with no tray item until release_start_up.
start_app_held() {
  rm -f "$work/updates/getupdate"
  mkfifo "$work/updates/getupdate"
  start_app
  for _ in $(seq 100); do splash_shown && break; sleep 0.1; done
  splash_shown || fail "no splash window at start-up"
  case "$(tray_command labels)" in
    error*) ;;
    *) fail "a tray item exists before the start-up has ended" ;;
  esac
}
release_start_up() {
  timeout 20 bash -c 'printf "%s" "$1" >"$2"' _ "$update_reply" "$work/updates/getupdate" ||
    fail "the application never asked the update service"
  rm -f "$work/updates/getupdate"
  printf '%s' "$update_reply" >"$work/updates/getupdate"
  tray_command wait 60 | grep -q '^item ' || fail "the application registered no tray item"
  wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit" || fail "no menu after the start-up"
}
connect_from_menu() {
  tray_command wait 60 | grep -q '^item ' || fail "the application registered no tray item"
  wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit" || fail "menu before connecting"
  [ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
  wait_for_menu "Disconnect|Update configuration|-|Settings...|Check for updates...|-|Exit" 300 || fail "did not connect"
}
kill_app() {
  kill -9 "$app_pid"
  wait "$app_pid" 2>/dev/null || true
}

# Killed while connected in GLOBAL, "disabled" stored since (as the settings window
# does): the next start turns the desktop proxy off before the tray item appears.
write_settings false global
start_app
connect_from_menu
[ "$(mode)" = "'manual'" ] || fail "GLOBAL did not set the desktop proxy"
kill_app
write_settings false disabled
start_app_held
[ "$(mode)" = "'none'" ] || fail "after a kill in GLOBAL the start left the desktop proxy $(mode)"
release_start_up
exit_app
echo "start-up repair after a kill in GLOBAL: PASS"

# The same in PAC, with the settings file gone since.
write_settings false pac
start_app
connect_from_menu
[ "$(mode)" = "'auto'" ] || fail "PAC did not set the desktop proxy"
kill_app
rm -f "$XDG_CONFIG_HOME/vantrel/defaults.json"
start_app_held
[ "$(mode)" = "'none'" ] || fail "after a kill in PAC the start left the desktop proxy $(mode)"
release_start_up
exit_app
echo "start-up repair after a kill in PAC: PASS"

# A closed terminal (SIGHUP) ends the application with the desktop proxy off.
write_settings false global
start_app
connect_from_menu
kill -HUP "$app_pid"
status=0; wait "$app_pid" || status=$?
[ "$status" -eq 0 ] || fail "SIGHUP ended the application with $status"
[ "$(mode)" = "'none'" ] || fail "SIGHUP left the desktop proxy $(mode)"
echo "SIGHUP: PASS"

# A desktop proxy of the user's own comes back on disconnect, and after a crash.
gsettings set org.gnome.system.proxy.http host proxy.example.test
gsettings set org.gnome.system.proxy.http port 3128
gsettings set org.gnome.system.proxy.https host proxy.example.test
gsettings set org.gnome.system.proxy.https port 3128
gsettings set org.gnome.system.proxy ignore-hosts "['intranet.example.test']"
gsettings set org.gnome.system.proxy mode manual
every_proxy_key >"$work/users-own.txt"
start_app
connect_from_menu
[ "$(gsettings get org.gnome.system.proxy.http host)" = "'127.0.0.1'" ] || fail "GLOBAL did not point the desktop here"
[ "$(tray_command 'click Disconnect')" = clicked ] || fail "cannot choose Disconnect"
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit" || fail "did not disconnect"
every_proxy_key | diff "$work/users-own.txt" - || fail "disconnect did not put the user's own proxy back"
[ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
wait_for_menu "Disconnect|Update configuration|-|Settings...|Check for updates...|-|Exit" 300 || fail "did not connect"
kill_app
start_app_held
every_proxy_key | diff "$work/users-own.txt" - || fail "the start after a crash did not put the user's own proxy back"
release_start_up
[ "$(tray_command 'click Exit')" = clicked ] || fail "cannot choose Exit"
wait "$app_pid" || fail "the application did not exit cleanly"
every_proxy_key | diff "$work/users-own.txt" - || fail "Exit changed the user's own proxy"
gsettings reset-recursively org.gnome.system.proxy
echo "the user's own proxy: PASS"

# The tooltip (the item's title, which a host may show alone) says the state, and what
# the server said about the account where it warns.
start_app
tray_command wait 60 | grep -q '^item ' || fail "the application registered no tray item"
wait_for_tooltip "vantrel: Disconnected.|" || fail "the tooltip does not say disconnected"
for reply in "2|Your subscription ends in 3 days." "7|Maintenance tonight from 2:00."; do
  config_reply "${reply%%|*}" "${reply#*|}"
  [ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
  wait_for_tooltip "vantrel: ${reply#*|}|" 300 || fail "the tooltip does not say the server's message"
  [ "$(tray_command 'click Disconnect')" = clicked ] || fail "cannot choose Disconnect"
  wait_for_tooltip "vantrel: Disconnected.|" || fail "the tooltip does not say disconnected"
done
config_reply 3 "Your subscription ended on 1 May."
[ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
wait_for_tooltip "vantrel: Your subscription ended on 1 May.|" 300 || fail "the tooltip does not say it expired"
wait_for_menu "Connect|-|Settings...|Check for updates...|-|Exit" || fail "connected with an expired subscription"
config_reply 1 "Subscription active"
[ "$(tray_command 'click Connect')" = clicked ] || fail "cannot choose Connect"
wait_for_tooltip "vantrel: Connected.|" 300 || fail "the tooltip does not say connected"
exit_app
echo "tooltip: PASS"

# A GNOME write that fails while connecting: a warning, never the success message.
settings_dir="$XDG_CONFIG_HOME/glib-2.0/settings"
mkdir -p "$settings_dir"
mount --bind "$settings_dir" "$settings_dir"
mount -o remount,bind,ro "$settings_dir"
dbus-monitor "interface='org.freedesktop.Notifications',member='Notify'" >"$work/notify.log" 2>&1 &
desktop_pids+=($!)
start_app
connect_from_menu
warning="$(sed -n 's/^"SystemTrafficForwardingError" = "\(.*\)";$/\1/p' "$source_dir/resources/en.lproj/Localizable.strings")"
for _ in $(seq 50); do grep -qF "$warning" "$work/notify.log" && break; sleep 0.1; done
grep -qF "$warning" "$work/notify.log" || fail "no SystemTrafficForwardingError notification"
wait_for_tooltip "vantrel: $warning|" || fail "the tooltip does not name the failed switch"
! grep -qE "Subscription active|Connected\." "$work/notify.log" || fail "a failed switch was reported as success"
grep -q "Failed to commit traffic forwarding settings change" "$XDG_DATA_HOME/vantrel/logs/vantrel.log" ||
  fail "the log does not say the write failed"
[ "$(tray_command 'click Exit')" = clicked ] || fail "cannot choose Exit"
wait "$app_pid" || true
umount "$settings_dir"
[ "$(mode)" = "'none'" ] || fail "the failed switch changed the desktop proxy"
echo "failed switch: PASS"
echo "end to end: PASS"
