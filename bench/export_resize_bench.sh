#!/usr/bin/env bash
# Exporting 24-megapixel JPEGs at largest width 2048 through the real program
# over HTTP (one /api/export request, timed until its manifest is written)
# against vipsthumbnail --size 2048 at Q=92 run as many parallel processes as
# the export has workers, in one run; then the same export with two workers
# against the full count. Prints the times and both ratios (targets: at least
# 0.8x of vipsthumbnail; the full count at least 1.5x faster than two on a
# machine with 8 or more logical processors).
# usage: bench/export_resize_bench.sh [BUILD_DIR]
#   env: N=200, BIN=a brindlex binary of a test-hooks build to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench-hooks}"
N="${N:-200}"
if [ -z "${BIN:-}" ]; then
  # The two-worker run needs the export's worker hook, so a test-hooks build.
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLEX_TEST_HOOKS=ON >/dev/null
  fi
  ninja -C "$build" brindlex >/dev/null
  BIN="$build/main/brindlex"
fi
need curl python3 convert vipsthumbnail nproc

P=$(nproc)
W=$(( P / 2 > 2 ? P / 2 : 2 ))
bench_workdir bdresize-bench

# One 6000x4000 picture; each copy gets bytes of its own after the picture so
# that no two files are alike.
tree="$work/photos"
mkdir -p "$tree"
convert -size 1500x1000 plasma:fractal -resize 6000x4000! -quality 92 "$work/seed.jpg"
unlike_copies "$work/seed.jpg" "$tree" "$N"
python3 - "$N" "$work/body.json" <<'PY'
import json, sys
n, out = int(sys.argv[1]), sys.argv[2]
json.dump({"op": "copy", "dest": "DEST", "jpeg": True, "maxw": 2048,
           "items": [{"folder": "", "stem": f"IMG_{i:05d}", "root": 0} for i in range(n)]}, open(out, "w"))
PY


# export DEST [WORKERS]: the seconds of one export into DEST.
export_run() {
  local dest=$1 t0
  if [ -n "${2:-}" ]; then export BRINDLEX_TEST_EXPORT_WORKERS=$2; else unset BRINDLEX_TEST_EXPORT_WORKERS; fi
  start_program "$tree"
  sed "s|\"DEST\"|\"$dest\"|" "$work/body.json" >"$work/body-run.json"
  sync
  t0=$(date +%s.%N)
  curl -sf -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$work/body-run.json" "${url}api/export?code=24680" >&2 || { echo "the export was refused" >&2; exit 1; }
  for _ in $(seq 1 60000); do [ -f "$dest/.brindlex/export.json" ] && break; sleep 0.01; done
  secs_since "$t0"
  grep -o "test: export workers [0-9]*" "$log" | tail -1 >&2 || true
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
}

t_full=$(export_run "$work/full")
n_full=$(find "$work/full" -name '*.jpg' | wc -l)
t_two=$(export_run "$work/two" 2)
n_two=$(find "$work/two" -name '*.jpg' | wc -l)

sync
mkdir -p "$work/vips"
t0=$(date +%s.%N)
find "$tree" -name '*.jpg' -print0 | xargs -0 -P "$W" -n 4 vipsthumbnail --size 2048 -o "$work/vips/%s.jpg[Q=92]"
t_vips=$(secs_since "$t0")
n_vips=$(find "$work/vips" -name '*.jpg' | wc -l)
w_ours=$(identify -format '%wx%h' "$(find "$work/full" -name '*.jpg' | head -1)")
w_vips=$(identify -format '%wx%h' "$(find "$work/vips" -name '*.jpg' | head -1)")

python3 - "$t_full" "$t_two" "$t_vips" "$n_full" "$n_two" "$n_vips" "$N" "$W" "$P" "$w_ours" "$w_vips" <<'PY'
import sys
full, two, vips = map(float, sys.argv[1:4])
nf, nt, nv, n, w, p, wo, wv = sys.argv[4:12]
r_vips = vips / full if full > 0 else 0
r_two = two / full if full > 0 else 0
print(f"== exporting {n} 24-megapixel JPEGs at largest width 2048 ({p} logical processors, {w} workers)")
print(f"brindlex /api/export, W={w}: {full * 1000:9.0f} ms  ({nf} files, {wo})")
print(f"brindlex /api/export, W=2 : {two * 1000:9.0f} ms  ({nt} files)")
print(f"vipsthumbnail, {w} procs  : {vips * 1000:9.0f} ms  ({nv} files, {wv})")
print(f"speed {r_vips:.2f}x of vipsthumbnail (target: at least 0.8x) {'ok' if r_vips >= 0.8 else 'UNDER TARGET'}")
if int(p) >= 8:
    print(f"W={w} is {r_two:.2f}x faster than W=2 (target: at least 1.5x) {'ok' if r_two >= 1.5 else 'UNDER TARGET'}")
else:
    print(f"W={w} is {r_two:.2f}x faster than W=2 (target applies from 8 logical processors)")
PY
