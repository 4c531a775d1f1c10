#!/usr/bin/env bash
# The HTTP layer against nginx on this machine, side by side in one run with
# wrk: a 204 reply (/api/ping against nginx's `return 204;`) and a 1 MiB file
# (compiled into the bench server, served by nginx from the same bytes on disk),
# both over keep-alive connections on loopback. Prints requests per second and
# the ratio to nginx.
# usage: bench/http_vs_nginx.sh [BUILD_DIR]   (env: THREADS, CONNS, SECS)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
threads=${THREADS:-4}
conns=${CONNS:-64}
secs=${SECS:-10}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

build_targets "$build" http_bench_server brindlex
server_bin="$build/bench/http_bench_server"
files="$build/bench/http_files"

tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# nginx in the foreground with its own prefix, the same number of workers as
# our I/O threads.
nport=$(free_port)
mkdir -p "$tmp/logs" "$tmp/files"
cp "$files/1mib.bin" "$tmp/files/"
chmod -R a+rX "$tmp"
cat >"$tmp/nginx.conf" <<CONF
daemon off;
master_process on;
worker_processes $threads;
user $(id -un);
pid $tmp/nginx.pid;
error_log $tmp/logs/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 120s;
  default_type application/octet-stream;
  client_body_temp_path $tmp/body;
  proxy_temp_path $tmp/proxy;
  fastcgi_temp_path $tmp/fastcgi;
  uwsgi_temp_path $tmp/uwsgi;
  scgi_temp_path $tmp/scgi;
  server {
    listen 127.0.0.1:$nport;
    location = /api/ping { return 204; }
    location /files/ { alias $tmp/files/; }
  }
}
CONF
"$nginx_bin" -p "$tmp" -c "$tmp/nginx.conf" &
pids+=($!)

bport=$(free_port)
"$server_bin" "127.0.0.1:$bport" "$threads" >"$tmp/server.out" 2>&1 &
pids+=($!)

wait_up() {
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/api/ping" && return 0
    sleep 0.05
  done
  echo "server on port $1 did not start" >&2
  exit 1
}
# The program itself: /api/ping through the guard and the route table.
pport=$(free_port)
mkdir -p "$tmp/cfg"
XDG_CONFIG_HOME="$tmp/cfg" "$build/main/brindlex" -no-browser -keep-running -port "$pport" >"$tmp/app.out" 2>&1 &
pids+=($!)

wait_up "$nport"
wait_up "$bport"
wait_up "$pport"

# Same bytes from both before measuring.
cmp <(curl -s "http://127.0.0.1:$nport/files/1mib.bin") <(curl -s "http://127.0.0.1:$bport/files/1mib.bin")

rps() {
  wrk -t"$threads" -c"$conns" -d"${secs}s" "$1" | awk '/^Requests\/sec:/ {print $2}'
}

printf '%-22s %14s %14s %8s\n' "case" "brindlex rps" "nginx rps" "ratio"
for case in "ping:/api/ping" "1MiB file:/files/1mib.bin"; do
  name=${case%%:*}
  path=${case#*:}
  ours=$(rps "http://127.0.0.1:$bport$path")
  theirs=$(rps "http://127.0.0.1:$nport$path")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
  printf '%-22s %14s %14s %8s\n' "$name" "$ours" "$theirs" "$ratio"
done
ours=$(rps "http://127.0.0.1:$pport/api/ping")
theirs=$(rps "http://127.0.0.1:$nport/api/ping")
ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')
printf '%-22s %14s %14s %8s\n' "program /api/ping" "$ours" "$theirs" "$ratio"
echo "(wrk -t$threads -c$conns -d${secs}s, keep-alive, loopback; target ratio >= 0.5)"
