#!/usr/bin/env bash
# The local proxy in a network namespace of its own, joined by a veth to a device's
# namespace. The device on the veth's network (10.77.1.2/24) gets the external PAC script
# and a request relayed to the remote (tinyproxy, which demands the user's credentials) and
# on to an origin. A source of another network routed in through that device (10.88.0.2)
# is closed before a byte is read, nothing of it reaches the remote, and the log names it
# once. When the proxy's machine gets an address on that network it is served, and refused
# again once the address is gone. A link of the proxy's that is down is no network of its
# own: a source of its subnet routed in through the device is refused until the link is up
# (with its carrier), and again once it is down.
set -euo pipefail

host="$1"
skip() { echo "SKIP: $*"; exit 77; }

[[ "$(id -u)" -eq 0 ]] || skip "building network namespaces needs root"
for tool in ip tinyproxy nginx curl; do command -v "$tool" >/dev/null || skip "$tool is not installed"; done

tag="vlxsrc$$"
relay="${tag}-relay" device="${tag}-device"
work="$(mktemp -d)"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  ip netns del "$relay" 2>/dev/null || true
  ip netns del "$device" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$relay" 2>/dev/null || skip "network namespaces are not permitted here"
ip netns add "$device"
nsx() { local ns="$1"; shift; ip netns exec "$ns" "$@"; }

ip link add "${tag}r" netns "$relay" type veth peer name "${tag}d" netns "$device"
nsx "$relay" ip addr add 10.77.1.1/24 dev "${tag}r"
nsx "$device" ip addr add 10.77.1.2/24 dev "${tag}d"
# A host of another network behind the device, as a routed office network or a VM would be.
nsx "$device" ip addr add 10.88.0.2/32 dev lo
for ns in "$relay" "$device"; do nsx "$ns" ip link set lo up; done
nsx "$relay" ip link set "${tag}r" up
nsx "$device" ip link set "${tag}d" up
nsx "$relay" ip route add 10.88.0.2/32 via 10.77.1.2
# A second link of the proxy's machine, left down with its address, and a host of that
# subnet reached only through the device. The link's peer is up, so setting it up brings
# its carrier.
ip link add "${tag}x" netns "$relay" type veth peer name "${tag}y" netns "$device"
nsx "$relay" ip addr add 10.79.1.1/24 dev "${tag}x"
nsx "$device" ip link set "${tag}y" up
nsx "$device" ip addr add 10.79.1.5/32 dev lo
nsx "$relay" ip route add 10.79.1.5/32 via 10.77.1.2

fail() {
  echo "FAIL: $*"
  echo "--- local proxy log"; cat "$work/relay.log" || true
  exit 1
}

# The origin, the remote and the local proxy all run in the relay's namespace, started
# without a subshell so that their ids are theirs.
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server { listen 127.0.0.1:8081; location / { return 200 "origin reached\n"; } }
}
CONF
ip netns exec "$relay" nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
pids+=($!)

cat >"$work/tinyproxy.conf" <<CONF
Port 8888
Listen 127.0.0.1
Allow 127.0.0.1
BasicAuth vlxuser vlxsecret
MaxClients 16
Timeout 60
LogLevel Connect
LogFile "$work/tinyproxy.log"
CONF
ip netns exec "$relay" tinyproxy -d -c "$work/tinyproxy.conf" >/dev/null 2>&1 &
pids+=($!)

ip netns exec "$relay" "$host" 40440 8888 vlxuser vlxsecret >"$work/relay.log" 2>&1 &
pids+=($!)
relay_pid=$!

listening() { nsx "$relay" bash -c "exec 3<>/dev/tcp/127.0.0.1/$1" 2>/dev/null; }
for port in 8081 8888 40440; do
  for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
  listening "$port" || fail "nothing listens on port $port in the proxy's namespace"
done

# curl from the device, bound to source; prints the status code, the body goes to file.
ask() {  # ask <source> <file> <curl arguments...>
  local source="$1" file="$2"; shift 2
  nsx "$device" curl -sS --max-time 10 --interface "$source" -o "$file" -w '%{http_code}' "$@" 2>"$work/curl.err"
}
# curl ends with 52 (closed, no answer) or 56 (reset, as a close with unread bytes is).
closed_unanswered() {  # closed_unanswered <what> <curl status> <file>
  [[ "$2" == 52 || "$2" == 56 ]] || fail "$1: curl ended with $2 ($(cat "$work/curl.err"))"
  [[ ! -s "$3" ]] || fail "$1: bytes came back"
}
# A request through the proxy from source: closed with no byte back, nothing at the origin.
refused_request() {  # refused_request <what> <source> <path>
  local status=0
  rm -f "$work/unanswered"
  ask "$2" "$work/unanswered" -x http://10.77.1.1:40440 "http://127.0.0.1:8081/$3" >/dev/null || status=$?
  closed_unanswered "$1" "$status" "$work/unanswered"
  ! grep -q "GET /$3 " "$work/nginx/access.log" || fail "$1: the request reached the origin"
}
remote_connects() { grep -c 'Connect (file descriptor' "$work/tinyproxy.log" || true; }
refusals() { grep -c 'Refused a connection from 10.88.0.2' "$work/relay.log" || true; }

echo "== a device on the network gets the external PAC script"
code="$(ask 10.77.1.2 "$work/pac" http://10.77.1.1:40440/vlxExternal.pac)" || fail "no PAC answer: $(cat "$work/curl.err")"
[[ "$code" == 200 ]] || fail "the PAC answer is $code"
grep -q 'FindProxyForURL' "$work/pac" || fail "the PAC answer holds no script"

echo "== and a request through the local proxy, with the user's credentials added"
code="$(ask 10.77.1.2 "$work/served" -x http://10.77.1.1:40440 http://127.0.0.1:8081/from-device)" \
  || fail "no answer through the proxy: $(cat "$work/curl.err")"
[[ "$code" == 200 ]] || fail "the answer through the proxy is $code (407: the credentials were not added)"
[[ "$(cat "$work/served")" == "origin reached" ]] || fail "the origin's answer did not arrive"
grep -q 'GET /from-device ' "$work/nginx/access.log" || fail "the origin saw no request"

echo "== a source of another network, routed in through the device, is closed unread"
connects_before="$(remote_connects)"
for attempt in 1 2; do
  set +e
  code="$(ask 10.88.0.2 "$work/refused" -x http://10.77.1.1:40440 http://127.0.0.1:8081/from-elsewhere)"
  status=$?
  set -e
  closed_unanswered "attempt $attempt" "$status" "$work/refused"
  [[ "$code" == 000 ]] || fail "attempt $attempt: the refused source got an answer ($code)"
done
code="$(ask 10.88.0.2 "$work/refused-pac" http://10.77.1.1:40440/vlxExternal.pac)" && fail "the refused source got the PAC script ($code)"
[[ ! -s "$work/refused-pac" ]] || fail "the refused source got bytes of the PAC script"
[[ "$(remote_connects)" == "$connects_before" ]] || fail "the refused source's connection reached the remote"
grep -q 'from-elsewhere' "$work/nginx/access.log" && fail "the refused source's request reached the origin"
[[ "$(refusals)" == 1 ]] || fail "the log names the refused source $(refusals) times in a minute, not once"

echo "== the networks follow the machine's addresses"
nsx "$relay" ip addr add 10.88.0.1/24 dev "${tag}r"
code="$(ask 10.88.0.2 "$work/joined" -x http://10.77.1.1:40440 http://127.0.0.1:8081/joined)" \
  || fail "a source on a network just added is not served: $(cat "$work/curl.err")"
[[ "$code" == 200 ]] || fail "a source on a network just added gets $code"
nsx "$relay" ip addr del 10.88.0.1/24 dev "${tag}r"
refused_request "a source of a network just removed" 10.88.0.2 left

# Bounded: the kernel marks the carrier a moment after the link is set up.
carrier_up() {
  for _ in $(seq 100); do
    nsx "$relay" ip -o link show dev "${tag}x" | grep -q 'state UP' && return 0
    sleep 0.05
  done
  fail "the second link has no carrier"
}

echo "== the subnet of a link that is down is no network of the proxy's"
refused_request "a source of a link that is down" 10.79.1.5 link-down
nsx "$relay" ip link set "${tag}x" up
carrier_up
code="$(ask 10.79.1.5 "$work/link-up" -x http://10.77.1.1:40440 http://127.0.0.1:8081/link-up)" \
  || fail "a source of a link just set up is not served: $(cat "$work/curl.err")"
[[ "$code" == 200 ]] || fail "a source of a link just set up gets $code"
nsx "$relay" ip link set "${tag}x" down
refused_request "a source of a link just set down" 10.79.1.5 link-down-again

echo "== the local proxy stops cleanly"
kill -TERM "$relay_pid"
set +e
wait "$relay_pid"
status=$?
set -e
pids=("${pids[@]/$relay_pid}")
[[ "$status" == 0 ]] || fail "the local proxy ended with status $status"
cat "$work/relay.log"
echo "PASS"
