#!/usr/bin/env bash
# Clip thumbnails through /img/ (a cold render cache) against ffmpeg
# -frames:v 1 with the same scale filter, run once per file, side by side in
# one run on the same generated clips:
# - clips without an embedded JPEG, where the program runs ffmpeg itself in
#   its two frame slots (two requests at a time);
# - clips with a Nikon NCVW picture (640 × 424), which the program serves
#   from the file with no process started.
# Prints pictures per second and the ratios (targets: at least 1.0x for first
# frames, at least 20x with embedded JPEGs).
# usage: bench/video_pictures.sh [BUILD_DIR]   (env: FILES, WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
files=${FILES:-200}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-video-bench}

need ffmpeg curl python3
build_targets "$build" brindlex
program="$build/main/brindlex"

rm -rf "$work"
mkdir -p "$work/plain" "$work/nikon" "$work/out" "$work/cfg"
ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=1 -c:v libx264 -preset veryfast \
  -pix_fmt yuv420p "$work/base.mov"
ffmpeg -v error -y -f lavfi -i testsrc2=size=640x424 -frames:v 1 "$work/ncvw.jpg"
# The Nikon clip: the base clip with an NCDT box (NCTG, NCVW) appended to its moov, its last box.
python3 - "$work/base.mov" "$work/ncvw.jpg" "$work/nikon.mov" <<'PY'
import struct, sys
clip = open(sys.argv[1], 'rb').read()
pic = open(sys.argv[2], 'rb').read()
box = lambda t, b: struct.pack('>I', 8 + len(b)) + t + b
pos, moov = 0, None
while pos + 8 <= len(clip):
    size, kind = struct.unpack('>I4s', clip[pos:pos + 8])
    if kind == b'moov':
        moov = pos
    pos += size
assert moov is not None and pos == len(clip), 'moov must be the last box'
make = b'NIKON CORPORATION\0'
nctg = struct.pack('>IHH', 1, 2, len(make)) + make
out = clip + box(b'udta', box(b'NCDT', box(b'NCTG', nctg) + box(b'NCVW', pic)))
out = out[:moov] + struct.pack('>I', len(out) - moov) + out[moov + 4:]
open(sys.argv[3], 'wb').write(out)
PY
for i in $(seq "$files"); do
  name=$(printf 'CLIP_%04d.mov' "$i")
  cp "$work/base.mov" "$work/plain/$name"
  cp "$work/nikon.mov" "$work/nikon/$name"
done

scale="scale='min(320,iw)':'min(320,ih)':force_original_aspect_ratio=decrease"
# ffmpeg's side: the same command the program runs, once per file.
ffmpeg_each() {
  local dir=$1 f start end
  start=$(date +%s%N)
  for f in "$dir"/*.mov; do
    ffmpeg -v error -y -f mov -i "file:$f" -frames:v 1 -vf "$scale" -q:v 3 "$work/out/$(basename "$f").jpg"
  done
  end=$(date +%s%N)
  echo $((end - start))
}
plain_tool=$(ffmpeg_each "$work/plain")
# And two at a time, as the program runs them.
export scale work
start=$(date +%s%N)
printf '%s\0' "$work"/plain/*.mov | xargs -0 -P 2 -I{} sh -c \
  'ffmpeg -v error -y -f mov -i "file:$1" -frames:v 1 -vf "$scale" -q:v 3 "$work/out/$(basename "$1").2.jpg"' _ {}
end=$(date +%s%N)
plain_tool2=$((end - start))
nikon_tool=$(ffmpeg_each "$work/nikon")

code=24680
XDG_CONFIG_HOME="$work/cfg" "$program" -no-browser -keep-running -code "$code" "$work/plain" "$work/nikon" \
  2>"$work/program.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
url=""
for _ in $(seq 200); do
  url="$(grep -o 'http://localhost:[0-9]*/' "$work/program.err" | head -1 || true)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "video_pictures: the program did not start" >&2; cat "$work/program.err" >&2; exit 1; }
curl -s -c "$work/jar" -o /dev/null "${url}api/ping?code=$code"
# Thumbs of one root through /img/, two requests at a time.
ours() {
  local r=$1 dir=$2 f start end
  for f in "$dir"/*.mov; do
    printf 'url = "%simg/%s?s=thumb&r=%s"\noutput = "%s/http-%s-%s.jpg"\n' "$url" "$(basename "$f")" "$r" "$work" "$r" \
      "$(basename "$f")"
  done >"$work/curl-$r.conf"
  start=$(date +%s%N)
  curl -s --no-progress-meter --fail --parallel --parallel-max 2 -b "$work/jar" -H "X-BD-Client: bench" --config "$work/curl-$r.conf" ||
    { echo "video_pictures: a thumb request failed" >&2; exit 1; }
  end=$(date +%s%N)
  echo $((end - start))
}
plain_ours=$(ours 0 "$work/plain")
nikon_ours=$(ours 1 "$work/nikon")
cmp -s "$work/http-1-CLIP_0001.mov.jpg" "$work/ncvw.jpg" || { echo "video_pictures: the NCVW was not served as stored" >&2; exit 1; }

awk -v n="$files" -v pa="$plain_ours" -v pb="$plain_tool" -v pc="$plain_tool2" -v na="$nikon_ours" -v nb="$nikon_tool" 'BEGIN {
  printf "Thumbs of %d generated 1920x1080 H.264 clips each:\n", n
  printf "  without embedded JPEG: brindlex /img/?s=thumb (ffmpeg, two slots): %7.2f pictures/s\n", n / (pa / 1e9)
  printf "                         ffmpeg -frames:v 1 (once per file):          %7.2f pictures/s\n", n / (pb / 1e9)
  printf "                         ratio: %.2fx (target: at least 1.0x)\n", pb / pa
  printf "                         ffmpeg two at a time (xargs -P 2):           %7.2f pictures/s (ratio %.2fx)\n", n / (pc / 1e9), pc / pa
  printf "  with a Nikon NCVW:     brindlex /img/?s=thumb (embedded JPEG):      %7.2f pictures/s\n", n / (na / 1e9)
  printf "                         ffmpeg -frames:v 1 (once per file):          %7.2f pictures/s\n", n / (nb / 1e9)
  printf "                         ratio: %.2fx (target: at least 20x)\n", nb / na
}'
