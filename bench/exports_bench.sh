#!/usr/bin/env bash
# One multi-output run of 30 24-megapixel JPEGs through the real program over
# HTTP (two presets: 2048-pixel fit and 1080x1080 crop, and the built-in
# 1920x1080 video), timed until its summary is logged, against the same work
# by outside tools in the same run: vipsthumbnail for both sizes and ffmpeg
# with libx265 from the fitted frames. Prints both times and the ratio
# (target: no slower than the outside tools).
# usage: bench/exports_bench.sh [BUILD_DIR]   env: N=30, BIN=a brindlex binary
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-30}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 convert vipsthumbnail ffmpeg

bench_workdir bdexports-bench

tree="$work/photos"
mkdir -p "$tree"
convert -size 1500x1000 plasma:fractal -resize 6000x4000! -quality 92 "$work/seed.jpg"
unlike_copies "$work/seed.jpg" "$tree" "$N"


start_program "$tree"
presets='[{"name":"Fit 2048","w":2048,"h":2048,"mode":"fit","format":"jpg","fill":{"kind":"color"}},
          {"name":"Square 1080","w":1080,"h":1080,"mode":"crop","format":"jpg","fill":{"kind":"color"}}]'
curl -sf -o /dev/null -H "Content-Type: application/json" -H "X-BD-Client: bench" \
  --data-binary "{\"cmd\":\"presets\",\"presets\":$presets}" "${url}api/exports?code=24680"
python3 - "$N" "$work/out" "$work/body.json" <<'PY'
import json, sys
n, dest, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
json.dump({"cmd": "run", "title": "Bench", "dest": dest, "presets": ["Fit 2048", "Square 1080"],
           "video": {"on": True, "res": "1920x1080", "encoder": "builtin"},
           "items": [{"folder": "", "stem": f"IMG_{i:05d}", "root": 0} for i in range(n)]}, open(out, "w"))
PY
sync
t0=$(date +%s.%N)
curl -sf -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
  --data-binary "@$work/body.json" "${url}api/exports?code=24680" || { echo "the run was refused" >&2; exit 1; }
for _ in $(seq 1 120000); do grep -q "Exported $N photo(s)" "$log" && break; sleep 0.01; done
t_ours=$(secs_since "$t0")
grep "Exported $N photo(s)\|export problems" "$log" >&2 || true
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

mkdir -p "$work/tools/fit" "$work/tools/sq"
t0=$(date +%s.%N)
for f in "$tree"/*.jpg; do
  b=$(basename "$f")
  vipsthumbnail "$f" --size 2048 -o "$work/tools/fit/$b[Q=90]"
  vipsthumbnail "$f" --size 1080x1080 --smartcrop centre -o "$work/tools/sq/$b[Q=90]"
done
ffmpeg -hide_banner -loglevel error -y -framerate 1/3 -pattern_type glob -i "$work/tools/fit/*.jpg" \
  -vf "scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,format=yuv420p" \
  -r 30 -c:v libx265 -preset medium -crf 24 "$work/tools/bench.mp4" 2>/dev/null
t_tools=$(secs_since "$t0")

python3 - "$t_ours" "$t_tools" <<'PY'
import sys
ours, tools = float(sys.argv[1]), float(sys.argv[2])
print(f"brindlex multi-output run: {ours:.2f} s")
print(f"vipsthumbnail x2 + ffmpeg libx265: {tools:.2f} s")
print(f"ratio (tools / brindlex, target >= 1.0): {tools / ours:.2f}")
PY
