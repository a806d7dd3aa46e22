#!/usr/bin/env bash
# Asks the VPN detector about the interfaces of a private network namespace: loopback and
# an Ethernet pair only, then a tun device (down, then addressed), then up with an address. The
# namespace lives only as long as this script, so nothing is left behind.
set -euo pipefail

probe="$1"

if [ "${2:-}" != "--inside" ]; then
  if ! command -v unshare >/dev/null || ! command -v ip >/dev/null; then
    echo "SKIP: unshare or ip (iproute2) is not installed"
    exit 77
  fi
  if ! unshare --net --mount --propagation private true 2>/dev/null; then
    echo "SKIP: network namespaces are not permitted on this machine (needs root or user namespaces)"
    exit 77
  fi
  exec unshare --net --mount --propagation private bash "$0" "$probe" --inside
fi

# /sys shows the interfaces of the namespace that mounted it: mount it again for ours.
if ! mount -t sysfs sysfs /sys 2>/dev/null; then
  echo "SKIP: sysfs cannot be mounted for the new network namespace"
  exit 77
fi
cleanup() { ip link del tun0 2>/dev/null || true; ip link del veth0 2>/dev/null || true; }
trap cleanup EXIT

failures=0
check() {  # check <description> <output> <grep -E pattern> [absent]
  if [ "${4:-}" = absent ]; then
    if grep -Eq -- "$3" <<<"$2"; then echo "FAIL: $1: found /$3/"; failures=$((failures + 1)); fi
  else
    if ! grep -Eq -- "$3" <<<"$2"; then echo "FAIL: $1: missing /$3/"; failures=$((failures + 1)); fi
  fi
}

echo "== loopback only"
out="$("$probe" vpn)"; echo "$out"
check "loopback only" "$out" '^RESULT: false$'
check "loopback only" "$out" '^LOG:' absent
check "loopback only" "$out" '^STATUS: \{"connected":false\}$'

echo "== an Ethernet pair with an address is no VPN"
if ip link add veth0 type veth peer name veth1 2>/dev/null; then
  ip addr add 10.9.0.1/24 dev veth0
  ip link set veth0 up
  out="$("$probe" vpn)"; echo "$out"
  check "ethernet" "$out" '^RESULT: false$'
  check "ethernet" "$out" '^LOG:' absent
else
  echo "(veth devices cannot be made here; step left out)"
fi

echo "== tun0 added, down and without an address, is no VPN"
if ! ip tuntap add dev tun0 mode tun 2>/dev/null; then
  echo "SKIP: tun devices cannot be made here (no /dev/net/tun)"
  exit 77
fi
out="$("$probe" vpn)"; echo "$out"
check "tun0 down" "$out" '^RESULT: false$'
check "tun0 down" "$out" '^LOG:' absent
check "tun0 down" "$out" '^STATUS: \{"connected":false\}$'

echo "== tun0 with an address but still down is no VPN"
ip addr add 10.8.0.2/24 dev tun0
out="$("$probe" vpn)"; echo "$out"
check "tun0 addressed, down" "$out" '^RESULT: false$'

echo "== tun0 up with an address"
ip link set tun0 up
out="$("$probe" vpn)"; echo "$out"
check "tun0 with address" "$out" '^RESULT: true$'
check "tun0 with address" "$out" '^LOG: VPN connection detected$'
check "tun0 with address" "$out" '"addresses":\["10.8.0.2"\]'

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
