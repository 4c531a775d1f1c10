#!/usr/bin/env bash
# fillMeta over 10,000 small camera-like JPEG files (EXIF with a maker note and
# a focus point, most with GPS): each run is a fresh process (empty Meta cache)
# with the page cache warm; then one exiftool process reads the same facts of
# the same files. Prints files per second and the ratio.
#   FILLMETA_FILES     number of files (default 10000)
#   FILLMETA_RUNS      fresh-process runs of ours (default 5; best and median shown)
#   FILLMETA_EXIFTOOL  0 to leave exiftool out
#   BENCH_BUILD        build folder (default build-fillmeta-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-fillmeta-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
n="${FILLMETA_FILES:-10000}"
runs="${FILLMETA_RUNS:-5}"
withExiftool="${FILLMETA_EXIFTOOL:-1}"

command -v convert >/dev/null || { echo "fillmeta_bench: convert is not installed (scripts/setup)" >&2; exit 1; }
if [ "$withExiftool" != 0 ]; then
  command -v exiftool >/dev/null || { echo "fillmeta_bench: exiftool is not installed (scripts/setup)" >&2; exit 1; }
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" fillmeta_bench >/dev/null
bench="$build/core/media/fillmeta_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
convert -size 160x120 plasma:fractal -quality 80 "$work/base.jpg"
"$bench" gen "$work/files" "$n" "$work/base.jpg"
cat "$work"/files/*.jpg >/dev/null  # warm the page cache

best=""
all=()
for i in $(seq 1 "$runs"); do
  read -r files secs timed focus gps < <("$bench" run "$work/files")
  [ "$files" -eq "$n" ] || { echo "fillmeta_bench: read $files of $n files" >&2; exit 1; }
  all+=("$secs")
done
sorted=($(printf '%s\n' "${all[@]}" | sort -g))
best="${sorted[0]}"
median="${sorted[$(( ${#sorted[@]} / 2 ))]}"

awk -v n="$n" -v b="$best" -v m="$median" -v r="$runs" -v t="$timed" -v f="$focus" -v g="$gps" -v p="$(nproc)" 'BEGIN {
  printf "fillMeta over %d small camera JPEGs, page cache warm, fresh process per run (%d runs, %d processors):\n", n, r, p
  printf "  brindlex fillMeta:  %10.0f files/s best (%.4f s), %10.0f files/s median (%.4f s)\n", n / b, b, n / m, m
  printf "  facts found: capture time %d, focus boxes %d, GPS %d\n", t, f, g
}'

if [ "$withExiftool" != 0 ]; then
  start=$(date +%s%N)
  exiftool -fast -n -json -ImageWidth -ImageHeight -Orientation -DateTimeOriginal -SubSecTimeOriginal \
    -Make -Model -GPSLatitude -GPSLongitude -FocusLocation -AFAreaXPosition -AFAreaXPositions -FocusPixel \
    "$work/files" >"$work/exiftool.json" 2>"$work/exiftool.err"
  end=$(date +%s%N)
  theirs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
  got=$(grep -c '"SourceFile"' "$work/exiftool.json")
  [ "$got" -eq "$n" ] || { echo "fillmeta_bench: exiftool read $got of $n files" >&2; exit 1; }
  # exiftool must see the makers' focus tags that we read.
  for tag in AFAreaXPosition FocusLocation AFAreaXPositions FocusPixel GPSLatitude; do
    grep -q "\"$tag\"" "$work/exiftool.json" || { echo "fillmeta_bench: exiftool finds no $tag in the files" >&2; exit 1; }
  done
  awk -v n="$n" -v b="$best" -v e="$theirs" 'BEGIN {
    printf "  exiftool -fast -n:  %10.0f files/s (%.3f s, one process)\n", n / e, e
    printf "  ratio: %.0fx\n", e / b
  }'
fi
