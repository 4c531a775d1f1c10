#!/usr/bin/env bash
# /api/filters with 10 saved filters (camera and date words) over N photos
# whose metadata the program has cached (a first listing warms it), against
# exiftool -fast -if selecting the same photos by camera and date, one run
# per filter, in the same run on the same files. Prints both times and the
# ratio, and checks that both sides found the same number of photos.
# usage: bench/filters_bench.sh [BUILD_DIR]
#   env: N=10000 (photos), BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-10000}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 exiftool convert

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Four camera-like seeds, hard-linked N times between them.
mkdir -p "$work/seeds" "$work/photos" "$work/cfg/Brindlex"
i=0
for seed in "Z7 2026:03:01" "Z6 2025:07:15" "R5 2026:01:10" "A7 2024:12:31"; do
  set -- $seed
  convert -size 64x48 xc:gray50 "$work/seeds/$i.jpg"
  exiftool -q -overwrite_original -Model="$1" -DateTimeOriginal="$2 10:00:00" "$work/seeds/$i.jpg"
  i=$((i + 1))
done
python3 - "$N" "$work" <<'PY'
import os, sys
n, w = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    os.link(os.path.join(w, "seeds", f"{i % 4}.jpg"), os.path.join(w, "photos", f"IMG_{i:06d}.jpg"))
PY
# name, expression, exiftool condition
filters=(
  "z7|camera:z7|\$Model =~ /z7/i"
  "z6|camera:z6|\$Model =~ /z6/i"
  "r5|camera:r5|\$Model =~ /r5/i"
  "new|after:2026-01-01|\$DateTimeOriginal ge '2026:01:01'"
  "old|before:2025-01-01|\$DateTimeOriginal lt '2025:01:01'"
  "z7new|camera:z7 after:2026-01-01|\$Model =~ /z7/i and \$DateTimeOriginal ge '2026:01:01'"
  "z6mid|camera:z6 after:2025-06-01 before:2025-08-01|\$Model =~ /z6/i and \$DateTimeOriginal ge '2025:06:01' and \$DateTimeOriginal lt '2025:08:01'"
  "r5jan|camera:r5 before:2026-02-01|\$Model =~ /r5/i and \$DateTimeOriginal lt '2026:02:01'"
  "z|camera:z|\$Model =~ /z/i"
  "a7|camera:a7|\$Model =~ /a7/i"
)
python3 - "$work/cfg/Brindlex/views.json" "${filters[@]}" <<'PY'
import json, sys
json.dump({f.split("|")[0]: f.split("|")[1] for f in sys.argv[2:]}, open(sys.argv[1], "w"), indent=2, sort_keys=True)
PY

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
log="$work/log"
XDG_CONFIG_HOME="$work/cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" "$work/photos" 2>"$log" &
pid=$!
for _ in $(seq 1 300); do grep -q "Open http" "$log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1)"
for _ in $(seq 1 3000); do grep -q "indexed .* files" "$log" && break; sleep 0.1; done
list() { curl -sf -m 600 -o "$work/reply.json" -H "X-BD-Client: bench" "${url}api/filters?code=24680"; }
list  # warms the metadata cache
ours=$(secs list)
ours_found=$(python3 -c 'import json,sys; print(sum(len(f["items"]) for f in json.load(open(sys.argv[1]))["filters"]))' "$work/reply.json")
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

exif_all() {
  : >"$work/exif.txt"
  for f in "${filters[@]}"; do
    cond="${f##*|}"
    exiftool -fast -q -q -if "$cond" -p '$FileName' "$work/photos" >>"$work/exif.txt" || true
  done
}
theirs=$(secs exif_all)
theirs_found=$(wc -l <"$work/exif.txt")
python3 - "$N" "$ours" "$theirs" "$ours_found" "$theirs_found" <<'PY'
import sys
n, ours, theirs, a, b = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
print(f"{n} photos, 10 filters: /api/filters {ours*1000:.1f} ms ({a} matches); exiftool -fast -if {theirs:.2f} s ({b} matches)")
print(f"ratio: {theirs/ours:.1f}x (target: at least 10x)")
if a != b: print("MISMATCH: the two sides found different numbers of photos")
PY
