#!/usr/bin/env bash
# Moving photos through the real program over HTTP (one /api/move request)
# against the usual tools on the same files, in one run:
#   1. N_BIG photos of about 10 MB each (RAW, JPEG, sidecar) from a disk
#      folder to /dev/shm, against rsync -a --remove-source-files;
#   2. N_SMALL photos within one file system, against cp -al of the same
#      files followed by rm of the originals.
# Each side starts from a fresh copy of the folder. Prints the times and ratios.
# usage: bench/move_bench.sh [BUILD_DIR]
#   env: N_BIG=200, N_SMALL=1000, BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N_BIG="${N_BIG:-200}"
N_SMALL="${N_SMALL:-1000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 rsync cp

work="$(mktemp -d "${TMPDIR:-/var/tmp}/bdmove-bench-XXXXXX")"
shm="$(mktemp -d /dev/shm/bdmove-bench-XXXXXX)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work" "$shm"' EXIT

# make_tree ROOT N RAW_BYTES JPEG_BYTES: photos DSC_i with a .NEF, a .jpg
# and an .xmp, each file's bytes its own.
make_tree() {
  python3 - "$@" <<'PY'
import os, sys
root, n, raw, jpg = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
os.makedirs(root)
blob = os.urandom(max(raw, jpg))
for i in range(n):
    tag = f"{i:08d}".encode()
    for ext, size in ((".NEF", raw), (".jpg", jpg)):
        with open(os.path.join(root, f"DSC_{i:05d}{ext}"), "wb") as f:
            f.write(tag + blob[: size - 2 * len(tag)] + tag)
    with open(os.path.join(root, f"DSC_{i:05d}.xmp"), "w") as f:
        f.write(f'<x:xmpmeta xmlns:x="adobe:ns:meta/"><!-- {i} --></x:xmpmeta>\n')
PY
}

body() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
n, dest, out = int(sys.argv[1]), sys.argv[2], sys.argv[3]
json.dump({"dest": dest, "items": [{"folder": "", "stem": f"DSC_{i:05d}", "root": 0} for i in range(n)]},
          open(out, "w"))
PY
}

move() {
  curl -sf -m 3600 -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$work/body.json" "${url}api/move?code=24680" || echo "the move failed" >&2
}

count() { find "$1" -type f ! -path '*/.brindlex/*' | wc -l; }

# ours TREE DEST N: our move of TREE's N photos to DEST; prints the seconds.
ours() {
  body "$3" "$2" "$work/body.json"
  start_program "$1"
  local t
  t=$(secs move)
  python3 -c 'import json,sys; r=json.load(open(sys.argv[1])); sys.exit(0 if r["ok"] and r["moved"]==int(sys.argv[2]) else 1)' \
    "$work/reply.json" "$3" || { echo "our move did not finish: $(head -c 400 "$work/reply.json")" >&2; exit 1; }
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  rm -rf "$work/cfg"
  echo "$t"
}

report() {
  python3 - "$@" <<'PY'
import sys
title, ours, theirs, peer, target, a, b = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], float(sys.argv[5]), sys.argv[6], sys.argv[7]
ratio = ours / theirs if theirs > 0 else float("inf")
print(f"== {title}")
print(f"brindlex /api/move: {ours * 1000:9.0f} ms  ({a} files at the destination)")
print(f"{peer:18s}: {theirs * 1000:9.0f} ms  ({b} files at the destination)")
print(f"ratio {ratio:.2f}x (target: at most {target:g}x) {'ok' if ratio <= target else 'OVER TARGET'}")
PY
}

# 1. Disk to tmpfs, about 10 MB a photo (N_BIG=0 leaves it out).
tree="$work/big"
if [ "$N_BIG" -gt 0 ]; then
make_tree "$tree" "$N_BIG" 8000000 2000000
t_ours=$(ours "$tree" "$shm/ours" "$N_BIG")
n_ours=$(count "$shm/ours")
rm -rf "$tree"
make_tree "$tree" "$N_BIG" 8000000 2000000
peer() { rsync -a --remove-source-files "$tree/" "$shm/rsync/"; }
t_peer=$(secs peer)
n_peer=$(count "$shm/rsync")
rm -rf "$tree" "$shm/ours" "$shm/rsync"
report "moving $N_BIG photos of about 10 MB from disk to /dev/shm" "$t_ours" "$t_peer" "rsync -a --remove-source-files" 1.5 "$n_ours" "$n_peer"
fi

# 2. Within one file system.
tree="$work/small"
make_tree "$tree" "$N_SMALL" 60000 20000
t_ours=$(ours "$tree" "$work/moved" "$N_SMALL")
n_ours=$(count "$work/moved")
rm -rf "$tree"
make_tree "$tree" "$N_SMALL" 60000 20000
peer() { cp -al "$tree" "$work/linked" && rm -rf "$tree"; }
t_peer=$(secs peer)
n_peer=$(count "$work/linked")
report "moving $N_SMALL photos within one file system" "$t_ours" "$t_peer" "cp -al + rm" 3 "$n_ours" "$n_peer"
