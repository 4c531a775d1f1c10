#!/usr/bin/env bash
# Reading the facts of 1,000 clips (H.264 and HEVC, .mp4 and .mov, moov first
# and last, rotated, with sound), page cache warm, video cache empty:
#  - in process: videoInfoFor of every file;
#  - over HTTP: the first /api/state of a fresh program on the folder;
#  - against `ffprobe -show_format -show_streams`, run once per file.
# Prints files per second and the ratios (target: at least 50x ffprobe).
#   VIDEO_BENCH_FILES  number of files (default 1000)
#   BENCH_BUILD        build folder (default build-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
n="${VIDEO_BENCH_FILES:-1000}"

for tool in ffmpeg ffprobe curl python3; do
  command -v "$tool" >/dev/null || { echo "video_bench: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" video_bench brindlex >/dev/null
bench="$build/bench/video_bench"
program="$build/main/brindlex"

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/src" "$work/clips" "$work/cfg"
ff() { ffmpeg -v error -y "$@"; }
src=(-f lavfi -i "testsrc=size=640x360:rate=30000/1001:duration=2")
ff "${src[@]}" -f lavfi -i sine=duration=2 -c:a aac -shortest -c:v libx264 -preset veryfast "$work/src/a.mp4"
ff "${src[@]}" -c:v libx264 -preset veryfast -movflags +faststart "$work/src/b.mov"
ff "${src[@]}" -c:v libx265 -preset ultrafast -x265-params log-level=error -tag:v hvc1 "$work/src/c.mp4"
ff -i "$work/src/a.mp4" -c copy -metadata:s:v:0 rotate=90 "$work/src/d.mov"
kinds=(a.mp4 b.mov c.mp4 d.mov)
for i in $(seq 0 $((n - 1))); do
  k="${kinds[$((i % 4))]}"
  cp "$work/src/$k" "$work/clips/$(printf 'CLIP_%05d' "$i").${k#*.}"
done
cat "$work"/clips/* >/dev/null  # warm the page cache for every reader

read -r files ours < <("$bench" read "$work/clips")

start=$(date +%s%N)
for f in "$work"/clips/*; do
  ffprobe -v error -show_format -show_streams "$f" >/dev/null
done
end=$(date +%s%N)
theirs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_CONFIG_HOME="$work/cfg" "$program" -no-browser -keep-running -code 24680 -port "$port" "$work/clips" \
  2>"$work/log" &
pid=$!
url=""
for _ in $(seq 1 300); do
  url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1 || true)"
  [ -n "$url" ] && break
  sleep 0.1
done
[ -n "$url" ] || { echo "video_bench: the program did not start" >&2; cat "$work/log" >&2; exit 1; }
start=$(date +%s%N)
curl -sf -o "$work/state.json" "${url}api/state?code=24680"
end=$(date +%s%N)
http=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
listed=$(python3 -c 'import json,sys; s=json.load(open(sys.argv[1])); print(sum(1 for i in s["items"] if i.get("video") and i.get("w")))' "$work/state.json")
[ "$listed" -eq "$files" ] || { echo "video_bench: /api/state listed $listed of $files clips with facts" >&2; exit 1; }

awk -v n="$files" -v a="$ours" -v h="$http" -v b="$theirs" 'BEGIN {
  printf "Facts of %d clips (H.264/HEVC, mp4/mov, moov first and last), warm cache, video cache empty:\n", n
  printf "  brindlex videoInfoFor:        %10.0f files/s  (%.4f s)\n", n / a, a
  printf "  brindlex first /api/state:    %10.0f files/s  (%.3f s, fresh program)\n", n / h, h
  printf "  ffprobe, one run per file:    %10.0f files/s  (%.3f s)\n", n / b, b
  printf "  ratio in process: %.0fx, over HTTP: %.1fx (target: at least 50x)\n", b / a, b / h
}'
