#!/usr/bin/env bash
# /api/quality over N camera-like JPEGs (a 24-megapixel main picture with an
# MPF index, a 160 x 120 thumbnail and a 1620 x 1080 preview behind it, as
# cameras store them), against ImageMagick's usual blur check run per file
# (the standard deviation of -morphology Convolve Laplacian:0 of the grey
# picture), as many files at a time as there are processors, one thread each.
# Both sides run in the same run on the same files, with a warm page cache.
# Then a second /api/quality over the same, unchanged files. Prints files per
# second of each side, the ratio, and the second pass against the first.
# The files (four distinct seeds, hard-linked N times) are made once and kept
# in BUILD_DIR/quality-bench-files.
# usage: bench/quality_bench.sh [BUILD_DIR]
#   env: N=500 (photos), CPUS (limit both sides to the first CPUS processors),
#        BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-500}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 convert xargs
pin_to_cpus
cpus="${CPUS:-$(nproc)}"

files="$build/quality-bench-files"
work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

# Seeds: grain over smooth light and a few edges, so that the main picture
# holds about as much as a camera's; the embedded pictures are scaled from it.
mkdir -p "$files/seeds" "$files/photos"
for s in 0 1 2 3; do
  seed="$files/seeds/$s.jpg"
  [ -f "$seed" ] && continue
  convert -size 6000x4000 -seed "$((s + 1))" gradient:"#4a5a6a-#c8b8a0" \
    -fill "#302018" -draw "rectangle $((1000 + s * 500)),800 $((2500 + s * 500)),3000" \
    -attenuate 0.4 +noise Gaussian -type TrueColor -quality 92 "$work/main.jpg"
  convert "$work/main.jpg" -resize 1620x1080 -quality 85 "$work/preview.jpg"
  convert "$work/main.jpg" -resize 160x120 -quality 85 "$work/thumb.jpg"
  python3 - "$work/main.jpg" "$work/thumb.jpg" "$work/preview.jpg" "$seed.part" <<'PY'
import struct, sys
main, extras = open(sys.argv[1], "rb").read(), [open(p, "rb").read() for p in sys.argv[2:4]]
# The MPF segment goes after the main picture's application segments; its
# offsets count from the start of its TIFF header.
at = 2
while at + 4 <= len(main) and main[at] == 0xFF and 0xE0 <= main[at + 1] <= 0xEF:
    at += 2 + struct.unpack(">H", main[at + 2:at + 4])[0]
def mpf(entries):
    n = len(entries)
    b = b"MM" + struct.pack(">HIH", 42, 8, 3)
    b += struct.pack(">HHI", 0xB000, 7, 4) + b"0100"
    b += struct.pack(">HHII", 0xB001, 4, 1, n)
    b += struct.pack(">HHII", 0xB002, 7, 16 * n, 8 + 2 + 36 + 4)
    b += struct.pack(">I", 0)
    for i, (size, off) in enumerate(entries):
        b += struct.pack(">IIII", 0x20030000 if i == 0 else 0x00010001, size, off, 0)
    body = b"MPF\0" + b
    return b"\xff\xe2" + struct.pack(">H", len(body) + 2) + body
entries = [(0, 0)] * (len(extras) + 1)
primary = len(main) + len(mpf(entries))
base, pos = at + 8, primary
entries[0] = (primary, 0)
for i, e in enumerate(extras):
    entries[i + 1] = (len(e), pos - base)
    pos += len(e)
open(sys.argv[4], "wb").write(main[:at] + mpf(entries) + main[at:] + b"".join(extras))
PY
  mv "$seed.part" "$seed"
done
python3 - "$N" "$files" <<'PY'
import os, sys
n, w = int(sys.argv[1]), sys.argv[2]
for i in range(n):
    p = os.path.join(w, "photos", f"IMG_{i:06d}.jpg")
    if not os.path.exists(p):
        os.link(os.path.join(w, "seeds", f"{i % 4}.jpg"), p)
PY
# Only the first N take part, whatever an earlier run with a larger N left.
photos="$work/photos"
mkdir -p "$photos"
python3 - "$N" "$files/photos" "$photos" "$work/body.json" "$work/list" <<'PY'
import json, os, sys
n, src, dst, body, lst = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5]
names = [f"IMG_{i:06d}.jpg" for i in range(n)]
for name in names:
    os.link(os.path.join(src, name), os.path.join(dst, name))
json.dump({"items": [{"f": name, "d": "", "r": 0} for name in names]}, open(body, "w"))
open(lst, "w").write("".join(os.path.join(dst, name) + "\n" for name in names))
PY
cat "$photos"/*.jpg >/dev/null  # a warm page cache for both sides

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
log="$work/log"
mkdir -p "$work/cfg"
XDG_CONFIG_HOME="$work/cfg" "${run[@]}" "$BIN" -no-browser -keep-running -code 24680 -port "$port" "$photos" 2>"$log" &
pid=$!
for _ in $(seq 1 300); do grep -q "Open http" "$log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1)"
for _ in $(seq 1 3000); do grep -q "indexed .* files" "$log" && break; sleep 0.1; done
# Over HTTP as the page sees it: curl's own time of the request, not its start-up.
check() {
  curl -sf -m 1800 -o "$work/reply-$1.json" -w '%{time_total}' -H "Content-Type: application/json" \
    -H "X-BD-Client: bench" --data-binary "@$work/body.json" "${url}api/quality?code=24680"
}
first=$(check 1)
second=$(check 2)
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

magick_all() {
  MAGICK_THREAD_LIMIT=1 OMP_NUM_THREADS=1 "${run[@]}" xargs -a "$work/list" -d '\n' -P "$cpus" -I{} \
    convert {} -colorspace Gray -morphology Convolve Laplacian:0 -format '%[fx:standard_deviation]\n' info: \
    >"$work/magick.txt"
}
theirs=$(secs magick_all)

python3 - "$N" "$first" "$second" "$theirs" "$work/reply-1.json" "$work/reply-2.json" "$work/magick.txt" "$cpus" <<'PY'
import json, sys
n, first, second, theirs = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
r1, r2 = json.load(open(sys.argv[5]))["quality"], json.load(open(sys.argv[6]))["quality"]
judged = sum(q is not None for q in r1)
magick = sum(1 for line in open(sys.argv[7]) if line.strip())
print(f"{n} camera JPEGs (24 MP, MPF preview), {sys.argv[8]} processors:")
print(f"  /api/quality      {first:8.2f} s  {n / first:9.1f} files/s  ({judged} judged)")
print(f"  ImageMagick blur  {theirs:8.2f} s  {n / theirs:9.1f} files/s  ({magick} measured)")
print(f"ratio: {theirs / first:.1f}x (target: at least 5x)")
print(f"second pass: {second * 1000:.1f} ms, {100 * second / first:.2f} % of the first (target: under 1 %)")
if judged != n or magick != n: print("MISMATCH: not every file was checked")
if r1 != r2: print("MISMATCH: the second pass answered differently")
PY
