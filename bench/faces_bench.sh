#!/usr/bin/env bash
# Face finding (Find, describing every face) on N generated pictures of
# 1600 × 1200 with small faces off and on, with the stand-in models of
# tests/models/make_models.py, against a plain driver that feeds the runtime
# the very tensors the engine made (the floor any engine on this runtime
# pays). Prints pictures per second and the engine's own share (sampling,
# decoding, suppression, alignment); target: at most 50 % over the bare runs.
# usage: bench/faces_bench.sh [BUILD_DIR]   env: N=100, THREADS (runtime threads a run)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
N="${N:-100}"
need /usr/bin/python3
build_targets "$build" faces_bench
models="$build/faces-bench-models"
[ -f "$models/models.json" ] || /usr/bin/python3 "$here/tests/models/make_models.py" "$models"
for small in 0 1; do
  read -r _ engine _ bare _ faces _ inside < <("$build/bench/faces_bench" "$models/faces" "$N" "$small")
  python3 - "$N" "$small" "$engine" "$bare" "$faces" "$inside" <<'PY'
import sys
n, small = int(sys.argv[1]), sys.argv[2] == "1"
engine, bare, faces, inside = float(sys.argv[3]), float(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6])
print(f"small faces {'on ' if small else 'off'}: {n} pictures, {faces} faces")
print(f"  engine  {n / engine:8.1f} pictures/s  ({engine:.3f} s)")
print(f"  bare    {n / bare:8.1f} pictures/s  ({bare:.3f} s; the engine's runs spent {inside:.3f} s in the runtime)")
print(f"  engine's own share {100 * (engine - bare) / bare:.0f} % over the bare runs (target: at most 50 %)")
PY
done
