#!/usr/bin/env bash
# The pictures route (/img/ thumbnails and previews of camera JPEGs with
# embedded copies) against vipsthumbnail on this machine, side by side in one
# run on the same generated 24-megapixel files: in-process, over HTTP, and
# through the real program once it serves /img/. Prints thumbnails per second,
# preview latency and the ratios.
# usage: bench/img_bench.sh [BUILD_DIR]   (env: FILES, ROUNDS, CLIENTS, CPUS, WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
files=${FILES:-60}
rounds=${ROUNDS:-3}
clients=${CLIENTS:-8}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-img-bench}

need vipsthumbnail
build_targets "$build" img_bench brindlex
pin_to_cpus
mkdir -p "$work"
"${run[@]}" "$build/bench/img_bench" "$work" "$files" "$rounds" "$clients" "$build/main/brindlex"
