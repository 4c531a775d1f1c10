#!/usr/bin/env bash
# Resizing 24-megapixel JPEGs to 1600 and 320 pixels, whole process against
# whole process on the same files: resize_tool (decode with DCT scaling for
# the halvings the resize would make, Lanczos, JPEG at quality 85) against
# `vipsthumbnail --size N` at Q=85, each over all the files in one process.
# The two alternate ROUNDS times; prints the median seconds and the ratio.
# usage: bench/resize_bench.sh [BUILD_DIR]   (env: FILES=20, ROUNDS=5, CPUS, WORK)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
files=${FILES:-20}
rounds=${ROUNDS:-5}
need vipsthumbnail python3
build_targets "$build" resize_tool
tool=${TOOL:-$build/bench/resize_tool}
pin_to_cpus
bench_workdir resize-bench
"$tool" gen "$work/in" "$files"
mkdir -p "$work/ours" "$work/vips"
inputs=("$work"/in/*.jpg)
cat "${inputs[@]}" >/dev/null
# frame_size FILE: the (height, width) of a JPEG's frame header.
frame_size() {
  python3 -c 'import sys, struct
d = open(sys.argv[1], "rb").read(); i = 2
while i + 9 <= len(d):
    m, l = d[i + 1], struct.unpack(">H", d[i + 2:i + 4])[0]
    if 0xC0 <= m <= 0xC3:
        print(struct.unpack(">HH", d[i + 5:i + 9])); break
    i += 2 + l' "$1"
}
declare -A times
for size in 1600 320; do
  : >"$work/o"
  : >"$work/t"
  for _ in $(seq "$rounds"); do
    secs "${run[@]}" "$tool" "$size" "$work/ours" "${inputs[@]}" >>"$work/o"
    secs "${run[@]}" vipsthumbnail --size "$size" -o "$work/vips/%s.jpg[Q=85]" "${inputs[@]}" >>"$work/t"
  done
  # Both made every picture at the same size.
  for f in "${inputs[@]}"; do
    n=$(basename "$f" .jpg)
    a=$(frame_size "$work/ours/$n.jpg")
    b=$(frame_size "$work/vips/$n.jpg")
    [ "$a" = "$b" ] || { echo "sizes differ for $n: ours $a, vipsthumbnail $b" >&2; exit 1; }
  done
  times[$size]=$(python3 -c 'import statistics,sys; o=[float(x) for x in open(sys.argv[1])]; t=[float(x) for x in open(sys.argv[2])]; print(statistics.median(o), statistics.median(t))' "$work/o" "$work/t")
done
echo "resizing $files 6000x4000 JPEGs (median of $rounds alternating runs, whole processes)"
for size in 1600 320; do
  read -r o t <<<"${times[$size]}"
  awk -v s="$size" -v o="$o" -v t="$t" 'BEGIN { printf "--size %-5s resize_tool %7.0f ms   vipsthumbnail %7.0f ms   ratio %.2fx (target: at least 1.5x)\n", s, o * 1000, t * 1000, t / o }'
done
