#!/usr/bin/env bash
# /api/state over a library of N photos (default 10,000), warm, through the
# real program, against a bare directory walk of the same folders in the same
# run. Usage: bench/state_http.sh [BUILD_DIR]   (N=... RUNS=... to change)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build-bench}"
N="${N:-10000}"
RUNS="${RUNS:-10}"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" brindlex >/dev/null
work="$(mktemp -d)"
trap 'kill "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
mkdir -p "$work/cfg" "$work/photos/a" "$work/photos/b"
seed="$(ls "$here"/demo/*.jpg | head -1)"
# Hard links keep the tree small on disk; each name is its own photo.
for i in $(seq 1 "$N"); do
  d=a; [ $((i % 2)) -eq 0 ] && d=b
  ln "$seed" "$work/photos/$d/IMG_$(printf %05d "$i").jpg"
done
port=$((47000 + RANDOM % 500))
XDG_CONFIG_HOME="$work/cfg" "$build/main/brindlex" -no-browser -keep-running -code 24680 -port "$port" \
  "$work/photos/a" "$work/photos/b" 2>"$work/log" &
pid=$!
for _ in $(seq 1 100); do grep -q "Open http" "$work/log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1)"
curl -s -o /dev/null "${url}api/state?code=24680" # warm: metadata cached, index filled
ns() { date +%s%N; }
t0=$(ns)
for _ in $(seq 1 "$RUNS"); do curl -s -o "$work/state.json" "${url}api/state?code=24680"; done
t1=$(ns)
for _ in $(seq 1 "$RUNS"); do find "$work/photos/a" "$work/photos/b" -maxdepth 1 >/dev/null; done
t2=$(ns)
items=$(grep -o '"stem":' "$work/state.json" | wc -l)
state_ms=$(( (t1 - t0) / RUNS / 1000000 ))
walk_ms=$(( (t2 - t1) / RUNS / 1000000 ))
echo "photos: $items (of $N files)"
echo "/api/state: ${state_ms} ms per reply ($(stat -c %s "$work/state.json") bytes)"
echo "bare directory walk (find): ${walk_ms} ms"
[ "$walk_ms" -gt 0 ] && echo "ratio: $(( state_ms / walk_ms ))x" || true
