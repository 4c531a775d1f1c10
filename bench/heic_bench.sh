#!/usr/bin/env bash
# HEIC previews through /img/ with the built-in decoder (-tools builtin, a cold
# render cache) against heif-convert -q 90 run once per file, side by side in
# one run on the same generated 12-megapixel HEIC files. Prints pictures per
# second and the ratio (target: at least 1.0x heif-convert).
# usage: bench/heic_bench.sh [BUILD_DIR]   (env: FILES, WORK)
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/bench/lib.sh"
build=${1:-$root/build-bench}
files=${FILES:-8}
work=${WORK:-${TMPDIR:-/tmp}/brindlex-heic-bench}

need heif-enc heif-convert convert curl
build_targets "$build" brindlex
program="$build/main/brindlex"

rm -rf "$work"
mkdir -p "$work/files" "$work/out" "$work/http"
for i in $(seq "$files"); do
  name=$(printf 'IMG_%04d' "$i")
  convert -size 4000x3000 "gradient:#$(printf '%02x' $((i * 29 % 256)))3060-#e0c0$(printf '%02x' $((i * 53 % 256)))" \
    -attenuate 0.4 +noise Gaussian "$work/$name.jpg"
  heif-enc -q 85 -o "$work/files/$name.HEIC" "$work/$name.jpg" >/dev/null
  rm "$work/$name.jpg"
done

start=$(date +%s%N)
for f in "$work"/files/*.HEIC; do
  heif-convert -q 90 "$f" "$work/out/$(basename "$f" .HEIC).jpg" >/dev/null
done
end=$(date +%s%N)
tool_ns=$((end - start))

code=24680
mkdir -p "$work/cfg"
XDG_CONFIG_HOME="$work/cfg" "$program" -tools builtin -no-browser -keep-running -code "$code" "$work/files" \
  2>"$work/program.err" &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
url=""
for _ in $(seq 200); do
  url="$(grep -o 'http://localhost:[0-9]*/' "$work/program.err" | head -1 || true)"
  [ -n "$url" ] && break
  sleep 0.05
done
[ -n "$url" ] || { echo "heic_bench: the program did not start" >&2; cat "$work/program.err" >&2; exit 1; }
curl -s -c "$work/jar" -o /dev/null "${url}api/ping?code=$code"
for f in "$work"/files/*.HEIC; do
  name=$(basename "$f")
  printf 'url = "%simg/%s?s=preview"\noutput = "%s/http/%s.jpg"\n' "$url" "$name" "$work" "$name"
done >"$work/curl.conf"
start=$(date +%s%N)
curl -s --fail -b "$work/jar" -H "X-BD-Client: bench" --config "$work/curl.conf" ||
  { echo "heic_bench: a preview request failed" >&2; exit 1; }
end=$(date +%s%N)
ours_ns=$((end - start))

awk -v n="$files" -v a="$ours_ns" -v b="$tool_ns" 'BEGIN {
  printf "HEIC previews of %d generated 12-megapixel files:\n", n
  printf "  brindlex /img/?s=preview (-tools builtin): %6.2f pictures/s\n", n / (a / 1e9)
  printf "  heif-convert -q 90 (once per file):        %6.2f pictures/s\n", n / (b / 1e9)
  printf "  ratio: %.2fx (target: at least 1.0x)\n", b / a
}'
