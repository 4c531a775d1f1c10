#!/usr/bin/env bash
# Reading the EXIF directories of 1,000 camera-like JPEG files (EXIF with a
# maker note, GPS, MPF previews): our reader against one exiftool process over
# the same files, page cache warm for both. Prints files per second and the ratio.
#   EXIF_BENCH_FILES  number of files (default 1000)
#   BENCH_BUILD       build folder (default build-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
n="${EXIF_BENCH_FILES:-1000}"

for tool in exiftool convert; do
  command -v "$tool" >/dev/null || { echo "exif_bench: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" exif_bench >/dev/null
bench="$build/bench/exif_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
convert -size 640x427 plasma:fractal -quality 80 "$work/main.jpg"
convert -size 320x213 plasma:fractal -quality 80 "$work/preview.jpg"
convert -size 160x107 plasma:fractal -quality 80 "$work/thumb.jpg"
"$bench" gen "$work/files" "$n" "$work/main.jpg" "$work/preview.jpg" "$work/thumb.jpg"

# exiftool must see what we wrote: the maker note and the MPF index.
check="$(exiftool -n -s -Make -MakerNoteVersion -ShutterCount -NumberOfImages -GPSLatitude "$work/files/DSC_0001.jpg")"
for tag in Make MakerNoteVersion NumberOfImages GPSLatitude; do
  grep -q "^$tag " <<<"$check" || { echo "exif_bench: exiftool does not read $tag of the generated files" >&2; echo "$check" >&2; exit 1; }
done

cat "$work"/files/*.jpg >/dev/null  # warm the page cache for both readers

read -r files ours < <("$bench" read "$work/files")

start=$(date +%s%N)
exiftool -fast -n -json "$work/files" >"$work/exiftool.json" 2>"$work/exiftool.err"
end=$(date +%s%N)
theirs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
got=$(grep -c '"SourceFile"' "$work/exiftool.json")
[ "$got" -eq "$files" ] || { echo "exif_bench: exiftool read $got of $files files" >&2; exit 1; }

awk -v n="$files" -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "EXIF directories of %d camera JPEGs (maker note, GPS, MPF previews), warm cache:\n", n
  printf "  brindlex readExifDirs:  %10.0f files/s  (%.4f s)\n", n / a, a
  printf "  exiftool -fast -n:      %10.0f files/s  (%.3f s, one process)\n", n / b, b
  printf "  ratio: %.0fx (target: at least 50x)\n", b / a
}'
