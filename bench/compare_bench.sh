#!/usr/bin/env bash
# brindlex compare -json, one run, on 30 generated 1920×1080 photos and 10
# HEIC files made by heif-enc. Both sides of each comparison run inside that
# one command on the same inputs:
#  - the slideshow: the built-in HEVC encoder against ffmpeg with libx265
#    (time and file size; target: the built-in encoder no slower; its
#    all-intra file is expected to be larger, the size ratio is reported);
#  - HEIC to JPEG: the built-in way against heif-convert (time per file;
#    target: the built-in way at least as fast).
# usage: bench/compare_bench.sh [BUILD_DIR]   (env: WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-compare-bench}

need convert heif-enc heif-convert ffmpeg python3
build_targets "$build" brindlex
program="$build/main/brindlex"

rm -rf "$work"
# Photos sort before the HEIC files, so -n 30 keeps the 30 photos for the video.
mkdir -p "$work/a-photos" "$work/b-heic"
for i in $(seq 30); do
  convert -size 1920x1080 "gradient:#$(printf '%02x' $((i * 37 % 256)))4080-#f0b0$(printf '%02x' $((i * 53 % 256)))" \
    -attenuate 0.3 +noise Gaussian -quality 90 "$work/a-photos/$(printf 'P%03d' "$i").jpg"
done
for i in $(seq 10); do
  convert -size 4000x3000 "gradient:#$(printf '%02x' $((i * 29 % 256)))3060-#e0c0$(printf '%02x' $((i * 53 % 256)))" \
    -attenuate 0.4 +noise Gaussian "$work/src.jpg"
  heif-enc -q 85 -o "$work/b-heic/$(printf 'H%03d' "$i").heic" "$work/src.jpg" >/dev/null
done
rm -f "$work/src.jpg"

"$program" compare -json -n 30 "$work/a-photos" "$work/b-heic" >"$work/compare.json"

python3 - "$work/compare.json" <<'PY'
import json, sys
all_rows = json.load(open(sys.argv[1]))
video = [r for r in all_rows if r["job"] == "video"]
heic = [r for r in all_rows if r["job"] != "video"]
rows = {r["way"]: r for r in video}
b = rows.get("built-in HEVC (x265)")
f = rows.get("ffmpeg libx265")
if not b or not f:
    sys.exit("compare_bench: missing a video row: " + json.dumps(video))
print(f"slideshow of {b['size']} at {b['file']}")
print(f"  built-in HEVC (x265): {b['ms']:7d} ms  {b['bytes']:10d} bytes  PSNR {b.get('psnr', 0):.1f} dB")
print(f"  ffmpeg libx265:       {f['ms']:7d} ms  {f['bytes']:10d} bytes  PSNR {f.get('psnr', 0):.1f} dB")
print(f"  speed: built-in is {f['ms'] / max(b['ms'], 1):.2f}x ffmpeg (target >= 1.0x)")
print(f"  size: built-in file is {b['bytes'] / max(f['bytes'], 1):.2f}x ffmpeg's (all-intra, expected larger)")
per = {}
for r in heic:
    if "error" in r:
        continue
    per.setdefault(r["way"], []).append(r["ms"])
bi = per.get("built-in (no outside code)", [])
hc = per.get("heif-convert", [])
if not bi or not hc:
    sys.exit("compare_bench: missing a HEIC way: " + json.dumps(heic))
bm, hm = sum(bi) / len(bi), sum(hc) / len(hc)
print(f"HEIC to JPEG, {len(bi)} files of 4000x3000")
print(f"  built-in:     {bm:7.1f} ms per file")
print(f"  heif-convert: {hm:7.1f} ms per file")
print(f"  speed: built-in is {hm / max(bm, 0.001):.2f}x heif-convert (target >= 1.0x)")
PY
