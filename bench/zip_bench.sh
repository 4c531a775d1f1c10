#!/usr/bin/env bash
# Zip exports through the real program over HTTP against Info-ZIP's zip, in
# one run on the same files: 1 GB of camera-like JPEGs into a new archive
# (against zip -0 -q), then 10 more photos added to that archive (against
# zip -0 -g adding the same files to a copy of it). Each export is timed from
# the request until the program logs its report. Prints the times and the
# speed ratios (zip's time over ours; target at least 0.8x, and the append
# well under a second).
# usage: bench/zip_bench.sh [BUILD_DIR]
#   env: N=334, SIZE=3000000, BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-334}"
SIZE="${SIZE:-3000000}"
MORE=10
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 zip convert exiftool

bench_workdir bdzip-bench

# Camera-like JPEGs, each made unlike the others by bytes of its own.
tree="$work/photos"
mkdir -p "$tree"
convert -size 2000x1500 plasma:fractal -quality 95 "$work/seed.jpg"
exiftool -q -overwrite_original -Make=Canon -Model="EOS R5" -DateTimeOriginal="2026:01:05 10:11:12" "$work/seed.jpg"
unlike_copies "$work/seed.jpg" "$tree" "$((N + MORE))" "$SIZE"

body() {  # FIRST COUNT DEST FILE
  python3 - "$@" <<'PY'
import json, sys
first, n, dest, out = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
json.dump({"op": "zip", "dest": dest, "items": [{"folder": "", "stem": f"IMG_{i:05d}", "root": 0} for i in range(first, first + n)]},
          open(out, "w"))
PY
}
# export BODY: posts it and waits for the report line in the log; prints the seconds.
export_secs() {
  local before t0
  before=$(grep -c "Saved " "$log" || true)
  sync
  t0=$(date +%s.%N)
  curl -sf -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$1" "${url}api/export?code=24680" || { echo "the export was refused: $(cat "$work/reply.json")" >&2; exit 1; }
  for _ in $(seq 1 60000); do [ "$(grep -c "Saved " "$log" || true)" -gt "$before" ] && break; sleep 0.005; done
  secs_since "$t0"
}

start_program "$tree"
body 0 "$N" "$work/ours" "$work/new.json"
body "$N" "$MORE" "$work/ours" "$work/more.json"
t_new=$(export_secs "$work/new.json")
cp "$work/ours.zip" "$work/theirs-g.zip"
t_add=$(export_secs "$work/more.json")
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
unzip -tqq "$work/ours.zip" >/dev/null || { echo "our archive fails unzip -t" >&2; exit 1; }
n_ours=$(zipinfo -1 "$work/ours.zip" | wc -l)

files=()
for i in $(seq 0 $((N - 1))); do files+=("$(printf 'IMG_%05d.jpg' "$i")"); done
more=()
for i in $(seq "$N" $((N + MORE - 1))); do more+=("$(printf 'IMG_%05d.jpg' "$i")"); done
sync
t0=$(date +%s.%N)
(cd "$tree" && zip -0 -q "$work/theirs.zip" "${files[@]}")
t_zip=$(secs_since "$t0")
sync
t0=$(date +%s.%N)
(cd "$tree" && zip -0 -q -g "$work/theirs-g.zip" "${more[@]}")
t_zipg=$(secs_since "$t0")
n_theirs=$(zipinfo -1 "$work/theirs-g.zip" | wc -l)

python3 - "$t_new" "$t_zip" "$t_add" "$t_zipg" "$n_ours" "$n_theirs" "$N" "$MORE" "$SIZE" <<'PY'
import sys
new, z, add, zg = map(float, sys.argv[1:5])
a, b, n, more, size = sys.argv[5], sys.argv[6], int(sys.argv[7]), sys.argv[8], int(sys.argv[9])
def line(what, ours, theirs, tool, extra=""):
    r = theirs / ours if ours > 0 else 0
    print(f"== {what}")
    print(f"brindlex /api/export: {ours * 1000:9.0f} ms")
    print(f"{tool:20s}: {theirs * 1000:9.0f} ms")
    print(f"speed {r:.2f}x of {tool.split()[0]} {tool.split()[1]} (target: at least 0.8x{extra}) {'ok' if r >= 0.8 else 'UNDER TARGET'}")
line(f"{n} camera-like JPEGs ({n * size / 1e9:.2f} GB) into a new archive", new, z, "zip -0 -q")
line(f"{more} more photos added to that archive ({a} entries; zip's copy {b})", add, zg, "zip -0 -g", ", well under 1 s")
print(f"append under 1 s: {'ok' if add < 1 else 'NO'}")
PY
