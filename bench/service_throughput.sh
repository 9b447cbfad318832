#!/usr/bin/env bash
# Throughput of the local service for hook POSTs (a realistic 1 KB Claude Code
# payload) with 1 and 16 wrk connections, with keep-alive and with
# "Connection: close", against nginx (one worker, `return 200` of a small
# JSON) in the same run. Target: at least 0.8x nginx in each mode.
# With two or more CPUs, the servers share one CPU and wrk has another, so
# that where the scheduler puts them does not swing the figures.
# Usage: bench/service_throughput.sh [seconds per run, default 10]
#   GLIMMERLY_BEFORE_BIN=<bin folder>: also measures the glimmerly-light there
#   (an earlier build), in the same run, each mode right after this tree's.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/setup bench
[[ -x build/bin/glimmerly-light ]] || ./scripts/build plain >/dev/null

duration="${1:-10}"
work=$(mktemp -d)
cleanup() {
  [[ -n "${light_pid:-}" ]] && kill "$light_pid" 2>/dev/null || true
  [[ -n "${before_pid:-}" ]] && kill "$before_pid" 2>/dev/null || true
  [[ -f "$work/nginx.pid" ]] && kill "$(cat "$work/nginx.pid")" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 bench/support/loopback.py; }
light_port=$(free_port)
nginx_port=$(free_port)

mkdir -p "$work/home" "$work/nginx"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work/nginx;
  keepalive_requests 1000000;
  server {
    listen 127.0.0.1:$nginx_port;
    location / { default_type application/json; return 200 '{"ok":true}'; }
  }
}
CONF
server_cpu=() client_cpu=()
if (( $(nproc) >= 2 )); then
  server_cpu=(taskset -c 1) client_cpu=(taskset -c 0)
fi
"${server_cpu[@]}" nginx -c "$work/nginx.conf" -p "$work/nginx" &
HOME="$work/home" GLIMMERLY_SERVICE_PORT=$light_port "${server_cpu[@]}" build/bin/glimmerly-light >/dev/null &
light_pid=$!
before_bin="${GLIMMERLY_BEFORE_BIN:-}"
if [[ -n "$before_bin" ]]; then
  before_port=$(free_port)
  mkdir -p "$work/before-home"
  HOME="$work/before-home" GLIMMERLY_SERVICE_PORT=$before_port "${server_cpu[@]}" "$before_bin/glimmerly-light" >/dev/null &
  before_pid=$!
fi
for _ in $(seq 100); do
  curl -s "127.0.0.1:$light_port/health" >/dev/null && curl -s "127.0.0.1:$nginx_port/" >/dev/null &&
    { [[ -z "$before_bin" ]] || curl -s "127.0.0.1:$before_port/health" >/dev/null; } && break
  sleep 0.05
done

payload=$(tr -d '\n' < bench/claude_pre_tool_use.json)
for mode in keepalive close; do
  header=""
  [[ $mode == close ]] && header='wrk.headers["Connection"] = "close"'
  cat > "$work/$mode.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
$header
wrk.body = [==[$payload]==]
LUA
done

run() {  # name url script connections
  "${client_cpu[@]}" wrk -t1 -c"$4" -d"${duration}s" --latency -s "$3" "$2" > "$work/out"
  local rps p99
  rps=$(awk '/Requests\/sec/ {print $2}' "$work/out")
  p99=$(awk '$1 == "99%" {print $2}' "$work/out")
  printf '%-28s %12s req/s   p99 %s\n' "$1" "$rps" "$p99" >&2
  echo "$rps"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
declare -A result
for c in 1 16; do
  for mode in keepalive close; do
    result[light_${mode}_$c]=$(run "glimmerly-light ($mode, $c)" "http://127.0.0.1:$light_port/hooks/claude-code" "$work/$mode.lua" "$c")
    if [[ -n "$before_bin" ]]; then
      result[before_${mode}_$c]=$(run "before ($mode, $c)" "http://127.0.0.1:$before_port/hooks/claude-code" "$work/$mode.lua" "$c")
    fi
    result[nginx_${mode}_$c]=$(run "nginx ($mode, $c)" "http://127.0.0.1:$nginx_port/hooks/claude-code" "$work/$mode.lua" "$c")
  done
done
# The frame alone (GET /health does no work), to tell it from the hook route's own work.
printf 'wrk.method = "GET"\n' > "$work/get.lua"
result[light_health]=$(run "glimmerly-light (GET /health, 1)" "http://127.0.0.1:$light_port/health" "$work/get.lua" 1)
result[nginx_health]=$(run "nginx (GET, 1)" "http://127.0.0.1:$nginx_port/health" "$work/get.lua" 1)
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
for c in 1 16; do
  for mode in keepalive close; do
    awk -v a="${result[light_${mode}_$c]}" -v b="${result[nginx_${mode}_$c]}" -v m="$mode" -v c="$c" \
      'BEGIN { printf "ratio glimmerly-light / nginx (%s, %d connections): %.2f (target >= 0.80)\n", m, c, a / b }'
    if [[ -n "$before_bin" ]]; then
      awk -v a="${result[before_${mode}_$c]}" -v b="${result[nginx_${mode}_$c]}" -v m="$mode" -v c="$c" \
        'BEGIN { printf "ratio before / nginx (%s, %d connections): %.2f\n", m, c, a / b }'
    fi
  done
done
awk -v a="${result[light_health]}" -v b="${result[nginx_health]}" \
  'BEGIN { printf "ratio glimmerly-light GET /health / nginx (keepalive, 1 connection): %.2f\n", a / b }' 
