#!/usr/bin/env bash
# Renaming N photos by capture date through the real program over HTTP (one
# /api/rename request, which also writes a sidecar and a log line per photo)
# against exiftool renaming the same files from DateTimeOriginal in the same
# run. Each side starts from a fresh copy of the folder. Prints both times
# and the ratio.
# usage: bench/rename_bench.sh [BUILD_DIR]
#   env: N=1000 (photos), BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-1000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 exiftool convert

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# One seed JPEG with a capture time; every photo is a copy with its own time
# written into the same bytes.
convert -size 64x48 xc:gray "$work/seed.jpg"
exiftool -q -overwrite_original -Model=Z7ii "-DateTimeOriginal=2020:01:01 00:00:00" "$work/seed.jpg"
make_tree() {
  python3 - "$N" "$work/seed.jpg" "$1" <<'EOF'
import os, sys
n, seed, root = int(sys.argv[1]), sys.argv[2], sys.argv[3]
data = open(seed, "rb").read()
old = b"2020:01:01 00:00:00"
assert old in data
os.makedirs(root)
for i in range(n):
    d, rest = divmod(i, 86400)
    h, rest = divmod(rest, 3600)
    m, s = divmod(rest, 60)
    t = f"2021:01:{d + 1:02d} {h:02d}:{m:02d}:{s:02d}".encode()
    open(os.path.join(root, f"DSC_{i:05d}.jpg"), "wb").write(data.replace(old, t))
EOF
}
python3 - "$N" "$work/body.json" <<'EOF'
import json, sys
n = int(sys.argv[1])
json.dump({"to": "date", "items": [{"folder": "", "stem": f"DSC_{i:05d}", "root": 0} for i in range(n)]},
          open(sys.argv[2], "w"))
EOF

tree="$work/photos"
make_tree "$tree"
start_program "$tree"
rename() {
  curl -sf -m 1800 -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$work/body.json" "${url}api/rename?code=24680" || echo "the rename failed" >&2
}
ours=$(secs rename)
renamed=$(find "$tree" -maxdepth 1 -name '2021*.jpg' | wc -l)
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
rm -rf "$tree" "$work/cfg"

make_tree "$tree"
peer() { exiftool -q '-FileName<DateTimeOriginal' -d '%Y%m%dT%H%M%S%%-c.%%e' "$tree"; }
theirs=$(secs peer)
peer_renamed=$(find "$tree" -maxdepth 1 -name '2021*.jpg' | wc -l)

echo "== renaming $N photos by capture date"
python3 - "$ours" "$theirs" "$N" "$renamed" "$peer_renamed" <<'EOF'
import sys
ours, theirs = map(float, sys.argv[1:3])
n, a, b = map(int, sys.argv[3:6])
print(f"brindlex /api/rename: {ours * 1000:8.0f} ms  ({ours * 1000 / n:.2f} ms per photo; {a} renamed)")
print(f"exiftool -FileName<:  {theirs * 1000:8.0f} ms  ({theirs * 1000 / n:.2f} ms per photo; {b} renamed)")
print(f"exiftool / brindlex:  {theirs / ours:.2f}x (target at least 2x)")
EOF
