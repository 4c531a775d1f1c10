#!/usr/bin/env bash
# Our picture pipeline against vipsthumbnail on this machine, side by side in
# one run: the same generated 24-megapixel JPEGs (and 1620-pixel previews),
# the same processors (CPUS limits both sides alike through taskset). Prints
# files per second and the ratio to vipsthumbnail.
# usage: bench/imaging_bench.sh [BUILD_DIR]   (env: FILES, ROUNDS, CPUS, WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
files=${FILES:-12}
rounds=${ROUNDS:-3}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-imaging-bench}

command -v vipsthumbnail >/dev/null || { echo "vipsthumbnail is missing: run scripts/setup" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" imaging_bench >/dev/null

run=()
if [ -n "${CPUS:-}" ]; then
  command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
  run=(taskset -c "0-$((CPUS - 1))")
fi
mkdir -p "$work"
"${run[@]}" "$build/bench/imaging_bench" "$work" "$files" "$rounds"
