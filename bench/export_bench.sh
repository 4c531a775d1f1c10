#!/usr/bin/env bash
# Exporting photos as originals through the real program over HTTP (one
# /api/export request, timed until its manifest is written) against cp -p of
# the same files into an empty folder, in one run. Prints the times and the
# speed ratio (cp's time over ours; target at least 0.8x).
# usage: bench/export_bench.sh [BUILD_DIR]
#   env: N=500, SIZE=3000000, BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-500}"
SIZE="${SIZE:-3000000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 cp convert exiftool

bench_workdir bdexport-bench

# Camera-like JPEGs: one real picture with EXIF, each copy given bytes of its
# own after the picture so that no two files are alike (SIZE bytes each).
tree="$work/photos"
mkdir -p "$tree"
convert -size 2000x1500 plasma:fractal -quality 95 "$work/seed.jpg"
exiftool -q -overwrite_original -Make=Canon -Model="EOS R5" -DateTimeOriginal="2026:01:05 10:11:12" "$work/seed.jpg"
unlike_copies "$work/seed.jpg" "$tree" "$N" "$SIZE"


start_program "$tree"
python3 - "$N" "$work/ours" "$work/body.json" <<'PY'
import json, sys
n, dest, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
json.dump({"op": "copy", "dest": dest, "items": [{"folder": "", "stem": f"IMG_{i:05d}", "root": 0} for i in range(n)]},
          open(out, "w"))
PY
sync
t0=$(date +%s.%N)
curl -sf -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
  --data-binary "@$work/body.json" "${url}api/export?code=24680" || { echo "the export was refused" >&2; exit 1; }
for _ in $(seq 1 36000); do [ -f "$work/ours/.brindlex/export.json" ] && break; sleep 0.01; done
t_ours=$(secs_since "$t0")
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
n_ours=$(find "$work/ours" -type f ! -path '*/.brindlex/*' | wc -l)

sync
t0=$(date +%s.%N)
mkdir -p "$work/cp"
cp -p "$tree"/*.jpg "$work/cp/"
t_cp=$(secs_since "$t0")
n_cp=$(find "$work/cp" -type f | wc -l)

python3 - "$t_ours" "$t_cp" "$n_ours" "$n_cp" "$N" <<'PY'
import sys
ours, cp, a, b, n = float(sys.argv[1]), float(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5]
ratio = cp / ours if ours > 0 else 0
print(f"== exporting {n} camera-like JPEGs as originals into an empty folder")
print(f"brindlex /api/export: {ours * 1000:9.0f} ms  ({a} files)")
print(f"cp -p               : {cp * 1000:9.0f} ms  ({b} files)")
print(f"speed {ratio:.2f}x of cp (target: at least 0.8x) {'ok' if ratio >= 0.8 else 'UNDER TARGET'}")
PY
