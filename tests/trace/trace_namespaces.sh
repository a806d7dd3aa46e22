#!/usr/bin/env bash
# Builds client, router and target network namespaces joined by veth pairs, traces the
# target from the client and expects the router at hop 1 and the target at hop 2. A
# namespace that refuses ICMP datagram sockets must give one line naming the cause, not a
# hang or thirty rows of failed probes.
set -euo pipefail

tracer="$1"
skip() { echo "SKIP: $*"; exit 77; }

[[ "$(id -u)" -eq 0 ]] || skip "building network namespaces needs root"
command -v ip >/dev/null || skip "ip (iproute2) is not installed"

tag="vlxtr$$"
client="${tag}-client" router="${tag}-router" target="${tag}-target" closed="${tag}-closed"
cleanup() {
  local ns
  for ns in "$client" "$router" "$target" "$closed"; do ip netns del "$ns" 2>/dev/null || true; done
}
trap cleanup EXIT

ip netns add "$client" 2>/dev/null || skip "network namespaces are not permitted here"
ip netns add "$router"
ip netns add "$target"
ip netns add "$closed"
nsx() { local ns="$1"; shift; ip netns exec "$ns" "$@"; }

ip link add "${tag}a" netns "$client" type veth peer name "${tag}b" netns "$router"
ip link add "${tag}c" netns "$router" type veth peer name "${tag}d" netns "$target"

nsx "$client" ip addr add 10.77.1.2/24 dev "${tag}a"
nsx "$router" ip addr add 10.77.1.1/24 dev "${tag}b"
nsx "$router" ip addr add 10.77.2.1/24 dev "${tag}c"
nsx "$target" ip addr add 10.77.2.2/24 dev "${tag}d"
for ns in "$client" "$router" "$target" "$closed"; do nsx "$ns" ip link set lo up; done
nsx "$client" ip link set "${tag}a" up
nsx "$router" ip link set "${tag}b" up
nsx "$router" ip link set "${tag}c" up
nsx "$target" ip link set "${tag}d" up
nsx "$client" ip route add default via 10.77.1.1
nsx "$target" ip route add default via 10.77.2.1

nsx "$router" sysctl -qw net.ipv4.ip_forward=1
# Every probe of a hop gets its Time Exceeded.
nsx "$router" sysctl -qw net.ipv4.icmp_ratelimit=0
for ns in "$client" "$router" "$target"; do nsx "$ns" sysctl -qw net.ipv4.ping_group_range="0 2147483647"; done
nsx "$closed" sysctl -qw net.ipv4.ping_group_range="1 0"

fail() { echo "FAIL: $*"; exit 1; }
times='[0-9]+\.[0-9]{3} ms  [0-9]+\.[0-9]{3} ms  [0-9]+\.[0-9]{3} ms'

echo "== trace from the client to the target"
out="$(nsx "$client" "$tracer" 10.77.2.2)" || fail "the tracer exited with status $?"
echo "$out"
grep -qxF "Tracing route to 10.77.2.2 [10.77.2.2]" <<<"$out" || fail "header missing"
grep -qxE " 1  10\.77\.1\.1  $times" <<<"$out" || fail "the router is not hop 1"
grep -qxE " 2  10\.77\.2\.2  $times" <<<"$out" || fail "the target is not hop 2"
grep -qE '^ 3 ' <<<"$out" && fail "the trace went past the target"
grep -qF "Destination not reached" <<<"$out" && fail "the target was not recognised"
[[ "$(tail -n 1 <<<"$out")" == "Trace complete." ]] || fail "the report does not end with Trace complete."

echo "== trace where ICMP datagram sockets are refused"
out="$(nsx "$closed" "$tracer" 127.0.0.1)" || fail "the tracer exited with status $?"
echo "$out"
grep -qE '^[ 0-9]{2}  ' <<<"$out" && fail "hop lines although no probe could be sent"
[[ "$(tail -n 1 <<<"$out")" == "Cannot open an ICMP socket (Permission denied): the system does not let this user send ICMP echo requests; the setting net.ipv4.ping_group_range must include one of the user's groups" ]] \
  || fail "the report does not end with the cause"

echo "PASS"
