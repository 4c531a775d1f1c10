#!/usr/bin/env bash
# One /api/action "good" over K photos of a folder of N photos (each a JPEG,
# a RAW file and an XMP sidecar: 3 N files), through the real program over
# HTTP, against mv moving the same 3 K files into the same pile folder in the
# same run: a shell loop of mv -n, one process per file, and xargs mv -n -t,
# a few processes for all. Each side starts from a fresh copy of the
# tree. Prints the times, the milliseconds per photo and the ratios.
# usage: bench/action_http.sh [BUILD_DIR]
#   env: N=10000 (photos in the folder), SIZES="1000 10000" (photos per
#        action), BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-10000}"
SIZES="${SIZES:-1000 10000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl find python3 mv

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Hard links keep the tree small on disk.
make_tree() {
  python3 - "$N" "$1" <<'EOF'
import os, sys
n, root = int(sys.argv[1]), sys.argv[2]
seeds = os.path.join(os.path.dirname(root), ".seeds")
os.makedirs(seeds, exist_ok=True)
jpg, raw, xmp = (os.path.join(seeds, f) for f in ("p.jpg", "p.CR2", "p.xmp"))
if not os.path.exists(jpg):
    open(jpg, "wb").write(b"\xff\xd8\xff\xd9")
    open(raw, "wb").write(b"II*\x00" + b"\x00" * 4092)
    open(xmp, "w").write('<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n')
os.makedirs(os.path.join(root, "Good"))
for i in range(n):
    stem = os.path.join(root, f"IMG_{i:06d}")
    os.link(jpg, stem + ".jpg")
    os.link(raw, stem + ".CR2")
    os.link(xmp, stem + ".CR2.xmp")
EOF
}

for K in $SIZES; do
  # The photos spread over the folder: every (N / K)-th.
  python3 - "$N" "$K" "$work/body-$K.json" "$work/files-$K" <<'EOF'
import json, sys
n, k, body, files = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
step = max(1, n // k)
picked = [i * step for i in range(k)]
json.dump({"action": "good", "items": [{"folder": "", "stem": f"IMG_{i:06d}", "root": 0} for i in picked]},
          open(body, "w"))
with open(files, "w") as f:
    for i in picked:
        for ext in (".jpg", ".CR2", ".CR2.xmp"):
            f.write(f"IMG_{i:06d}{ext}\n")
EOF

  tree="$work/photos"
  make_tree "$tree"
  start_program "$tree"
  rm -f "$work/reply.json"
  action() {
    curl -sf -m 1800 -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
      --data-binary "@$work/body-$K.json" "${url}api/action?code=24680" ||
      echo "the action failed or took over 30 minutes: the time below is the time-out" >&2
  }
  ours=$(secs action)
  moved=$(find "$tree/Good" -name .brindlex -prune -o -type f -print | wc -l)
  errors=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["errors"]))' "$work/reply.json" 2>/dev/null ||
    echo "no reply")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  rm -rf "$tree" "$work/cfg"

  make_tree "$tree"
  loop() { (cd "$tree" && while read -r f; do mv -n "$f" Good/; done <"$work/files-$K"); }
  peer_loop=$(secs loop)
  rm -rf "$tree"
  make_tree "$tree"
  # The same files, a few mv processes for all of them.
  batched() { (cd "$tree" && xargs -d '\n' -a "$work/files-$K" mv -n -t Good/); }
  peer_find=$(secs batched)
  peer_moved=$(find "$tree/Good" -name .brindlex -prune -o -type f -print | wc -l)
  rm -rf "$tree"

  echo "== /api/action good of $K photos ($((3 * K)) files) in a folder of $N photos"
  python3 - "$ours" "$peer_loop" "$peer_find" "$K" "$moved" "$peer_moved" "$errors" <<'EOF'
import sys
ours, loop, find = map(float, sys.argv[1:4])
k, moved, peer_moved = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
errors = sys.argv[7]
print(f"brindlex /api/action:   {ours * 1000:8.0f} ms  ({ours * 1000 / k:.2f} ms per photo; {moved} files moved, {errors} errors)")
print(f"mv loop (one per file): {loop * 1000:8.0f} ms  ({loop * 1000 / k:.2f} ms per photo)")
print(f"xargs mv -t (batched):  {find * 1000:8.0f} ms  ({find * 1000 / k:.2f} ms per photo; {peer_moved} files moved)")
print(f"ratio action / mv loop: {ours / loop:.2f}x")
print(f"ratio action / xargs:   {ours / find:.2f}x")
EOF
done
