#!/usr/bin/env bash
# The HTTP layer against nginx on this machine, side by side in one run with
# wrk: a 204 reply (/api/ping against nginx's `return 204;`) and a 1 MiB file
# (compiled into the bench server, served by nginx from the same bytes on disk),
# both over keep-alive connections on loopback; then the program's own
# /api/ping through its guard, with the login cookie a browser sends. Each
# case alternates the two servers ROUNDS times; prints the median requests
# per second, the median CPU time per request of each server process (nginx:
# master and workers) and the ratios.
# usage: bench/http_vs_nginx.sh [BUILD_DIR]   (env: THREADS, CONNS, SECS, ROUNDS, PROGRAM, SERVER)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
threads=${THREADS:-4}
conns=${CONNS:-64}
secs=${SECS:-5}
rounds=${ROUNDS:-3}

for tool in wrk nginx; do
  command -v "$tool" >/dev/null || { [ -x "/usr/sbin/$tool" ] || { echo "$tool is missing: run scripts/setup" >&2; exit 1; }; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

build_targets "$build" http_bench_server brindlex
# PROGRAM and SERVER may name other binaries (an older build, to compare).
server_bin=${SERVER:-$build/bench/http_bench_server}
program=${PROGRAM:-$build/main/brindlex}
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
code=24680
XDG_CONFIG_HOME="$tmp/cfg" "$program" -no-browser -keep-running -code "$code" -port "$pport" >"$tmp/app.out" 2>&1 &
pids+=($!)

wait_up "$nport"
wait_up "$bport"
wait_up "$pport"

# Same bytes from both before measuring.
cmp <(curl -s "http://127.0.0.1:$nport/files/1mib.bin") <(curl -s "http://127.0.0.1:$bport/files/1mib.bin")

# The CPU seconds the processes with these ids and their children have used.
cpu_of() {
  local p all=() ticks=0
  for p in "$@"; do all+=("$p"); all+=($(pgrep -P "$p" || true)); done
  for p in "${all[@]}"; do
    # utime and stime, fields 14 and 15 (the name in parentheses may hold blanks).
    ticks=$((ticks + $(sed 's/.*) //' "/proc/$p/stat" | awk '{ print $12 + $13 }')))
  done
  awk -v t="$ticks" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.4f", t / hz }'
}

# run URL PID [HEADER]: one wrk run against URL; prints requests per second
# and the server's CPU microseconds per request.
run() {
  local url=$1 p=$2 c0 c1 out n
  local hdr=()
  [ -n "${3:-}" ] && hdr=(-H "$3")
  c0=$(cpu_of "$p")
  out=$(wrk -t"$threads" -c"$conns" -d"${secs}s" "${hdr[@]}" "$url")
  c1=$(cpu_of "$p")
  n=$(awk '/requests in/ { print $1 }' <<<"$out")
  awk -v r="$(awk '/^Requests\/sec:/ { print $2 }' <<<"$out")" -v a="$c0" -v b="$c1" -v n="$n" \
    'BEGIN { printf "%s %.2f\n", r, (n > 0 ? (b - a) * 1e6 / n : 0) }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The program's login cookie, as a browser holds it after the code.
cookie=$(curl -s -D - -o /dev/null "http://127.0.0.1:$pport/api/ping?code=$code" |
  tr -d '\r' | awk -F': ' 'tolower($1) == "set-cookie" { split($2, a, ";"); print a[1] }')
[ -n "$cookie" ] || { echo "the program set no login cookie" >&2; exit 1; }

printf '%-26s %12s %12s %7s %12s %12s %7s\n' "case (median of $rounds)" "ours rps" "nginx rps" "ratio" \
  "ours us/req" "nginx us/req" "ratio"
row() {
  local name=$1 ours_url=$2 ours_pid=$3 hdr=$4 nginx_url=$5 i o t
  : >"$tmp/o"
  : >"$tmp/t"
  for i in $(seq "$rounds"); do
    run "$ours_url" "$ours_pid" "$hdr" >>"$tmp/o"
    run "$nginx_url" "$nginx_pid" "$hdr" >>"$tmp/t"
  done
  python3 - "$name" "$tmp/o" "$tmp/t" <<'PY'
import statistics, sys
name = sys.argv[1]
o = [list(map(float, l.split())) for l in open(sys.argv[2])]
t = [list(map(float, l.split())) for l in open(sys.argv[3])]
orps, ocpu = statistics.median(r[0] for r in o), statistics.median(r[1] for r in o)
trps, tcpu = statistics.median(r[0] for r in t), statistics.median(r[1] for r in t)
print(f"{name:26} {orps:12.0f} {trps:12.0f} {orps / trps:6.2f}x {ocpu:12.2f} {tcpu:12.2f} {ocpu / tcpu:6.2f}x")
PY
}
nginx_pid=${pids[0]}
row "http layer /api/ping" "http://127.0.0.1:$bport/api/ping" "${pids[1]}" "" "http://127.0.0.1:$nport/api/ping"
row "http layer 1 MiB file" "http://127.0.0.1:$bport/files/1mib.bin" "${pids[1]}" "" \
  "http://127.0.0.1:$nport/files/1mib.bin"
row "program /api/ping+cookie" "http://127.0.0.1:$pport/api/ping" "${pids[2]}" "Cookie: $cookie" \
  "http://127.0.0.1:$nport/api/ping"
echo "(wrk -t$threads -c$conns -d${secs}s, keep-alive, loopback; CPU per request of the whole server process;"
echo " targets for the program's ping: at least 0.9x nginx's rate at no more than 2x its CPU per request)"
