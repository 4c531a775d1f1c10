#!/usr/bin/env bash
# The scan of a geo-only folder: a tree of N GPS-tagged JPEGs (phone-like,
# in day folders) listed through /api/geoonly of the real program, each run a
# fresh process (empty metadata cache) with the page cache warm, against
# exiftool -fast -n -r reading the position and time of the same tree in the
# same run. Prints files per second and the ratio (target: 20x or more).
# usage: bench/geoonly_bench.sh [BUILD_DIR]
#   env: N=5000 (files), RUNS=5 (fresh-process runs of ours; best and median),
#   BIN=a brindlex binary to run instead, CPUS=n to give both sides the first n processors
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-5000}"
RUNS="${RUNS:-5}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl exiftool python3 convert
pin_to_cpus

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# One real phone-like JPEG, copied N times into folders of 1000.
convert -size 160x120 plasma:fractal -quality 80 "$work/base.jpg"
exiftool -q -n -overwrite_original -EXIF:Make=Google -EXIF:Model="Pixel 7" \
  -EXIF:DateTimeOriginal="2024:05:06 10:00:00" -EXIF:GPSLatitude=48.85 -EXIF:GPSLatitudeRef=N \
  -EXIF:GPSLongitude=2.35 -EXIF:GPSLongitudeRef=E "$work/base.jpg"
tree="$work/phone"
python3 - "$tree" "$N" "$work/base.jpg" <<'PY'
import os, shutil, sys
tree, n, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
for i in range(n):
    d = os.path.join(tree, f"2024-05-{6 + i // 1000:02d}")
    os.makedirs(d, exist_ok=True)
    shutil.copyfile(base, os.path.join(d, f"PXL_{i:05d}.jpg"))
PY
cat "$tree"/*/*.jpg >/dev/null  # warm the page cache
mkdir -p "$work/lib"
cp "$work/base.jpg" "$work/lib/IMG_1.jpg"

ours=()
for r in $(seq 1 "$RUNS"); do
  rm -rf "$work/cfg"
  mkdir -p "$work/cfg"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  XDG_CONFIG_HOME="$work/cfg" "${run[@]}" "$BIN" -no-browser -keep-running -code 24680 -port "$port" -geoonly "$tree" \
    "$work/lib" 2>"$work/log" &
  pid=$!
  for _ in $(seq 1 300); do grep -q "Open http" "$work/log" && break; sleep 0.1; done
  url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1)"
  t0=$(date +%s.%N)
  curl -sf "${url}api/geoonly?code=24680" >"$work/reply.json"
  t1=$(date +%s.%N)
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  located=$(python3 -c 'import json,sys; r=json.load(open(sys.argv[1]))["folders"][0]; print(r["photos"], r["located"])' "$work/reply.json")
  [ "$located" = "$N $N" ] || { echo "geoonly_bench: the program saw $located of $N" >&2; exit 1; }
  ours+=("$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1")")
done
sorted=($(printf '%s\n' "${ours[@]}" | sort -g))
best="${sorted[0]}"
median="${sorted[$(( ${#sorted[@]} / 2 ))]}"

t0=$(date +%s.%N)
"${run[@]}" exiftool -fast -n -r -q -GPSLatitude -GPSLongitude -DateTimeOriginal "$tree" >"$work/exiftool.txt"
t1=$(date +%s.%N)
theirs=$(python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1")
got=$(grep -c '^GPS Latitude' "$work/exiftool.txt")
[ "$got" -eq "$N" ] || { echo "geoonly_bench: exiftool found $got of $N positions" >&2; exit 1; }

awk -v n="$N" -v b="$best" -v m="$median" -v e="$theirs" -v r="$RUNS" -v p="${CPUS:-$(nproc)}" 'BEGIN {
  printf "geo-only scan of %d GPS-tagged JPEGs, page cache warm, fresh process per run (%d runs, %d processors):\n", n, r, p
  printf "  brindlex /api/geoonly: %8.0f files/s best (%.3f s), %8.0f files/s median (%.3f s)\n", n / b, b, n / m, m
  printf "  exiftool -fast -n -r:  %8.0f files/s (%.3f s, one process)\n", n / e, e
  printf "  ratio: %.1fx (best), %.1fx (median); target 20x\n", e / b, e / m
}'
