#!/usr/bin/env bash
# One /api/tag adding the tag red to K photos of a folder of N photos
# (each a JPEG), through the real program over HTTP, against exiftool
# writing the same keyword into K new sidecars in one process
# (exiftool -o %d%f.xmp -XMP-dc:Subject+=red). Ours also renames every file
# of each photo (the tag joins its name) and logs each photo for undo. Each
# side starts from a fresh copy of the tree. Prints both times and the ratio.
# usage: bench/tag_bench.sh [BUILD_DIR]
#   env: N=10000 (photos in the folder), K=1000 (photos tagged), BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-10000}"
K="${K:-1000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 exiftool

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Hard links of one small JPEG keep the tree small on disk.
make_tree() {
  python3 - "$N" "$1" <<'PY'
import os, sys
n, root = int(sys.argv[1]), sys.argv[2]
seed = os.path.join(os.path.dirname(root), ".seed.jpg")
if not os.path.exists(seed):
    # SOI, a frame header of 8 x 8 pixels, an empty scan, EOI: enough for both sides.
    sof = bytes([0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0])
    sos = bytes([0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0])
    open(seed, "wb").write(b"\xff\xd8" + sof + sos + b"\xff\xd9")
os.makedirs(root)
for i in range(n):
    os.link(seed, os.path.join(root, f"IMG_{i:06d}.jpg"))
PY
}

# The photos spread over the folder: every (N / K)-th.
python3 - "$N" "$K" "$work/body.json" "$work/files" <<'PY'
import json, sys
n, k, body, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
step = max(1, n // k)
picked = [i * step for i in range(k)]
json.dump({"add": ["red"], "items": [{"folder": "", "stem": f"IMG_{i:06d}", "root": 0} for i in picked]},
          open(body, "w"))
with open(files, "w") as f:
    for i in picked:
        f.write(f"IMG_{i:06d}.jpg\n")
PY

tree="$work/photos"
make_tree "$tree"
start_program "$tree"
tag() {
  curl -sf -m 1800 -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$work/body.json" "${url}api/tag?code=24680" ||
    echo "the tag request failed or took over 30 minutes: the time below is the time-out" >&2
}
ours=$(secs tag 2>/dev/null)
sidecars=$(find "$tree" -maxdepth 1 -name '*_red_.xmp' | wc -l)
errors=$(python3 -c 'import json, sys; e = json.load(open(sys.argv[1]))["errors"]; print(len(e or []))' "$work/reply.json" 2>/dev/null ||
  echo "no reply")
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
rm -rf "$tree" "$work/cfg"

make_tree "$tree"
peer() { (cd "$tree" && exiftool -q -q -o %d%f.xmp -XMP-dc:Subject+=red -@ "$work/files"); }
theirs=$(secs peer 2>/dev/null)
peer_sidecars=$(find "$tree" -maxdepth 1 -name '*.xmp' | wc -l)
rm -rf "$tree"

echo "== one /api/tag of $K photos in a folder of $N photos, against exiftool writing $K sidecars"
python3 - "$ours" "$theirs" "$K" "$sidecars" "$peer_sidecars" "$errors" <<'PY'
import sys
ours, theirs = map(float, sys.argv[1:3])
k, sidecars, peer_sidecars, errors = int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
print(f"brindlex /api/tag: {ours * 1000:8.0f} ms  ({ours * 1000 / k:.2f} ms per photo; {sidecars} sidecars, {errors} errors)")
print(f"exiftool -o xmp:   {theirs * 1000:8.0f} ms  ({theirs * 1000 / k:.2f} ms per photo; {peer_sidecars} sidecars)")
print(f"ratio brindlex / exiftool: {ours / theirs:.2f}x (target: at most 1)")
PY
