#!/usr/bin/env bash
# Writing 10,000 small files through the file layer with the rules checker as
# its write guard, into a tree 8 levels deep whose destination carries rules
# files at three levels, against cp -r of the same tree in the same run.
# Two cases: a new tree (each guard looks the path up and finds nothing) and
# writing over the existing files (each guard reads the chain of rules of
# nine folders). Also the layer without a guard, to show the guard's share.
# Prints the median of RUNS for each and the ratio to cp -r.
# usage: bench/guard_bench.sh [BUILD_DIR]   env: N=10000 RUNS=7
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-10000}"
RUNS="${RUNS:-7}"
need cp python3
build_targets "$build" guard_copy_bench
bin="$build/internal/immutable/guard_copy_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The source: N files of 1 to 4 KiB in the 256 leaves of a binary tree 8 deep.
# The destination's skeleton: the same folders with rules files in the top
# folder, in every folder of level 4 and in every leaf (a numbered sequence).
python3 - "$work" "$N" <<'PY'
import os, sys
work, n = sys.argv[1], int(sys.argv[2])
src, skel = os.path.join(work, "src"), os.path.join(work, "skel")
for i in range(n):
    parts = [f"l{k}_{(i >> k) & 1}" for k in range(8)]
    for root in (src, skel):
        os.makedirs(os.path.join(root, *parts), exist_ok=True)
    with open(os.path.join(src, *parts, f"IMG_{i:05}.png"), "wb") as f:
        f.write(os.urandom(1024 + (i * 37) % 3072))
def put(p, text):
    with open(p, "w") as f:
        f.write(text)
put(os.path.join(skel, ".immutable"), "*.nef\nraw/\n/top.jpg\n")
for dirpath, dirs, files in os.walk(skel):
    depth = 0 if dirpath == skel else dirpath[len(skel) + 1:].count("/") + 1
    if depth == 4:
        put(os.path.join(dirpath, ".immutable"), "#! brindlex: other\n**/x/*.jpg\n!*.tmp\n")
    if depth == 8:
        put(os.path.join(dirpath, ".immutable"), "")
        put(os.path.join(dirpath, ".immutable1"), "*.jpg\n[a-c]*.nef\n")
PY

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
fresh() { rm -rf "$work/dst"; cp -r "$work/skel" "$work/dst"; sync; }
ours() { "$bin" "$work/src" "$work/dst"; }
bare() { "$bin" "$work/src" "$work/dst" noguard; }
cpr() { cp -r "$work/src/." "$work/dst/"; }

declare -A t
for case in new over; do
  for who in cp ours bare; do
    : >"$work/times"
    for _ in $(seq "$RUNS"); do
      fresh
      if [ "$case" = over ]; then cpr; fi
      case $who in
        cp) secs cpr >>"$work/times" ;;
        ours) secs ours >>"$work/times" ;;
        bare) secs bare >>"$work/times" ;;
      esac
    done
    t[$case-$who]=$(median <"$work/times")
  done
  # A guarded write of a rules file name must have been refused nowhere: the
  # copy is whole.
  [ "$(find "$work/dst" -name 'IMG_*' | wc -l)" -eq "$N" ] || { echo "copy incomplete" >&2; exit 1; }
done

python3 - "$N" "${t[new-cp]}" "${t[new-ours]}" "${t[new-bare]}" "${t[over-cp]}" "${t[over-ours]}" "${t[over-bare]}" <<'PY'
import sys
n = sys.argv[1]
v = [float(x) for x in sys.argv[2:]]
print(f"{n} files, 8 levels, rules files at 3 levels (median of runs)")
for name, (cp, ours, bare) in (("new tree", v[0:3]), ("over existing files", v[3:6])):
    print(f"{name:20} cp -r {cp*1000:7.0f} ms   guarded layer {ours*1000:7.0f} ms ({ours/cp:.2f}x cp)   "
          f"unguarded layer {bare*1000:7.0f} ms ({bare/cp:.2f}x cp)")
PY
