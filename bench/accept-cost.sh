#!/usr/bin/env bash
# Compares two builds of the local proxy where every request comes on a new connection
# (Connection: close), so the per-connection work (accepting, the source check, the
# upstream connect) dominates: rounds alternate between the builds, each prints its rate,
# its answers checked (non-2xx and wrong bodies count as failures, never as work) and the
# proxy's CPU (user + system) per answer.
# Usage: bash bench/accept-cost.sh OLD/vlx_proxy_host NEW/vlx_proxy_host [rounds]
# (cmake --build <build> --target vlx_proxy_host builds each; needs nginx and wrk.)
set -euo pipefail
old="$1" new="$2" rounds="${3:-6}"
work="$(mktemp -d)"
trap 'kill "$nginx_pid" 2>/dev/null || true; rm -rf "$work"' EXIT
# Ports above the kernel's ephemeral range, so connections in TIME_WAIT never hold them.
origin=61001 entry=61002
cat >"$work/nginx.conf" <<CONF
worker_processes 2;
daemon off;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  server {
    listen 127.0.0.1:$origin reuseport backlog=4096;
    location / { return 200 "ok\n"; }
  }
}
CONF
cat >"$work/close.lua" <<LUA
wrk.method = "GET"
wrk.path = "http://127.0.0.1:$origin/"
wrk.headers["Host"] = "127.0.0.1:$origin"
wrk.headers["Connection"] = "close"
local threads = {}
function setup(thread) table.insert(threads, thread) end
function init(args) non2xx = 0 wrong = 0 end
function response(status, headers, body)
  if status < 200 or status > 299 then non2xx = non2xx + 1 elseif body ~= "ok\n" then wrong = wrong + 1 end
end
function done(summary, latency, requests)
  local bad, other = 0, 0
  for _, t in ipairs(threads) do bad = bad + t:get("non2xx") other = other + t:get("wrong") end
  io.write(string.format("answers=%d rate=%.0f non2xx=%d wrong=%d errors=%d/%d/%d/%d\n", summary.requests,
    summary.requests / (summary.duration / 1e6), bad, other, summary.errors.connect, summary.errors.read,
    summary.errors.write, summary.errors.timeout))
end
LUA
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 0.5
tick=$(getconf CLK_TCK)
for round in $(seq 1 "$rounds"); do
  for which in old new; do
    bin="$old"; [[ "$which" == new ]] && bin="$new"
    "$bin" "$entry" "$origin" user password >"$work/host.log" 2>&1 &
    host=$!
    sleep 1
    read -r -a before </proc/$host/stat
    out="$(wrk -t2 -c32 -d4s -s "$work/close.lua" "http://127.0.0.1:$entry/" 2>&1 | grep '^answers=')"
    read -r -a after </proc/$host/stat
    kill "$host"; wait "$host" 2>/dev/null || true
    sleep 2
    answers="${out#answers=}"; answers="${answers%% *}"
    cpu=$(( after[13] + after[14] - before[13] - before[14] ))
    echo "round $round $which: $out cpu_us_per_answer=$(( cpu * 1000000 / tick / answers ))"
  done
done
