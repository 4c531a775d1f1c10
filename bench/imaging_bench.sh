#!/usr/bin/env bash
# The program's own picture paths against vipsthumbnail on this machine, side
# by side in one run on the same generated camera files (24-megapixel main
# picture with an MPF thumbnail and 1620-pixel preview): /img/ thumbnails and
# previews from the embedded copies, and what an output preset of the export
# makes of the file (whole decode, orientation, Lanczos fit, Q85). The same
# processors for both sides (CPUS limits both alike through taskset). Prints
# files per second and the ratio to vipsthumbnail.
# usage: bench/imaging_bench.sh [BUILD_DIR]   (env: FILES, ROUNDS, CPUS, WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
files=${FILES:-12}
rounds=${ROUNDS:-3}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-imaging-bench}

need vipsthumbnail
build_targets "$build" imaging_bench
pin_to_cpus
mkdir -p "$work"
"${run[@]}" "$build/bench/imaging_bench" "$work" "$files" "$rounds"
