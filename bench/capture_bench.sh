#!/usr/bin/env bash
# Full screen captures of a 3840 × 2160 Xvfb screen: the program's
# /api/capture "shot" (grab, PNG, save) against ImageMagick's
# `import -window root` writing a PNG of the same screen, one process per shot,
# side by side in one run. Prints shots per second of each and the ratio.
# usage: bench/capture_bench.sh [BUILD_DIR]   env: N=20 (shots each), BIN=a brindlex binary
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-20}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need Xvfb import convert display curl python3

work="$(mktemp -d)"
pid="" xpid="" dpid=""
trap 'for p in $pid $dpid $xpid; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 1' INT TERM

# A private X server; it names its display once it serves.
exec {fd}>"$work/displayfd"
Xvfb -displayfd "$fd" -screen 0 3840x2160x24 -nolisten tcp -noreset 2>/dev/null &
xpid=$!
for _ in $(seq 1 200); do [ -s "$work/displayfd" ] && break; sleep 0.05; done
export DISPLAY=":$(head -1 "$work/displayfd")"
for _ in $(seq 1 200); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.05; done

# Something like a desktop on the root: gradients and text, not a flat colour.
convert -size 3840x2160 gradient:navy-orange -fill white -pointsize 40 \
  -draw "text 100,200 'Brindlex capture benchmark'" "$work/desk.png"
display -window root "$work/desk.png" &
dpid=$!
sleep 2

export HOME="$work/home"
mkdir -p "$HOME" "$work/cfg"
# No folder to open: the program only serves.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_CONFIG_HOME="$work/cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" 2>"$work/log" &
pid=$!
for _ in $(seq 1 300); do grep -q "Open http" "$work/log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1)"
[ -n "$url" ] || { echo "the program did not start:" >&2; cat "$work/log" >&2; exit 1; }
cap="${url}api/capture?code=24680"

clock_now() { python3 -c 'import time; print(time.monotonic())'; }

t0=$(clock_now)
for i in $(seq 1 "$N"); do
  curl -sf -X POST -H 'Content-Type: application/json' -d '{"cmd":"shot"}' "$cap" >/dev/null
done
t1=$(clock_now)
for i in $(seq 1 "$N"); do
  import -window root "$work/import-$i.png"
done
t2=$(clock_now)

ours=$(ls "$HOME/Pictures/Screenshots" | wc -l)
[ "$ours" -eq "$N" ] || { echo "the program saved $ours files, not $N" >&2; exit 1; }
python3 - "$N" "$t0" "$t1" "$t2" \
  "$(du -b "$HOME/Pictures/Screenshots" | cut -f1)" "$(cat "$work"/import-*.png | wc -c)" <<'PY'
import sys
n, t0, t1, t2, ob, ib = int(sys.argv[1]), *map(float, sys.argv[2:5]), int(sys.argv[5]), int(sys.argv[6])
ours, theirs = n / (t1 - t0), n / (t2 - t1)
print(f"3840x2160, {n} shots each")
print(f"brindlex /api/capture   {ours:6.2f} shots/s  {ob / n / 1e6:6.2f} MB a file")
print(f"import -window root     {theirs:6.2f} shots/s  {ib / n / 1e6:6.2f} MB a file")
print(f"ratio                   {ours / theirs:6.2f}x (target: at least 2x)")
PY
