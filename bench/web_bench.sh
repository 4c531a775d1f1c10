#!/usr/bin/env bash
# The grid of the interface with 10,000 photos in headless Chromium, beside a
# plain <img loading=lazy> grid of the same photos: time to the first screen of
# thumbnails and the frames while scrolling. Target: no frame over 50 ms.
# usage: bench/web_bench.sh [BUILD_DIR] [PHOTOS]   (env: WORK, FLING_PX, STEADY_PX, STEADY_FRAMES)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-bench}
photos=${2:-10000}

command -v node >/dev/null || { echo "node is missing" >&2; exit 1; }
command -v convert >/dev/null || { echo "ImageMagick is missing: run scripts/setup" >&2; exit 1; }
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" brindlex >/dev/null
node "$root/bench/web_bench.mjs" "$build/main/brindlex" "$photos"
