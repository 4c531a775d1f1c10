#!/usr/bin/env bash
# The gazetteer build from a generated cities file of ROWS rows (GeoNames'
# 19 columns), in one run:
#   - through the program: started with -geodata on the folder, the first
#     --bylocation move of one GPS-tagged photo (which builds the gazetteer),
#     against awk -F'\t' 'NF>=15{n++} END{print n}' over the same file;
#   - in process: the build alone, and placeName calls per second at the
#     "city" and "business" levels.
# Prints the times and the ratio (target: the build within 3x of awk).
# usage: bench/gazetteer_bench.sh [BUILD_DIR]   env: ROWS=200000, CALLS=200000, BIN
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
ROWS="${ROWS:-200000}"
CALLS="${CALLS:-200000}"
build_targets "$build" brindlex gazetteer_bench
BIN="${BIN:-$build/main/brindlex}"
need curl python3 awk exiftool convert

bench_workdir bdgaz-bench
mkdir -p "$work/geo" "$work/photos"

python3 - "$work/geo/cities500.txt" "$ROWS" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
r = random.Random(500)
with open(path, "w") as f:
    for i in range(n):
        lat, lon = r.uniform(-60, 70), r.uniform(-180, 180)
        pop = r.choice([0, 500, 2000, 8000, 50000, 1000000])
        f.write(f"{i}\tTown {i}\tTown {i}\t\t{lat:.5f}\t{lon:.5f}\tP\tPPL\tXX\t\t{i % 50:02d}\t\t\t\t{pop}\t\t10\tUTC\t2024-01-01\n")
PY
printf 'XX\tXXX\t999\tXX\tTestland\n' >"$work/geo/countryInfo.txt"
convert -size 64x48 xc:gray "$work/photos/P_1.jpg"
exiftool -q -overwrite_original -DateTimeOriginal="2024:04:01 10:00:00" -GPSLatitude=10 -GPSLatitudeRef=N \
  -GPSLongitude=10 -GPSLongitudeRef=E "$work/photos/P_1.jpg"

secs() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
  python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1"
}

# awk, page cache warm (the program's side reads the file warm too).
cat "$work/geo/cities500.txt" >/dev/null
awk_s=$(secs awk -F'\t' 'NF>=15{n++} END{print n}' "$work/geo/cities500.txt")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/cfg"
XDG_CONFIG_HOME="$work/cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" -geodata "$work/geo" \
  "$work/photos" 2>"$work/log" &
pid=$!
for _ in $(seq 1 300); do grep -q "Open http" "$work/log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1)"
for _ in $(seq 1 300); do grep -q "indexed .* files" "$work/log" && break; sleep 0.1; done
move() {
  printf '{"dest":"%s","items":[{"folder":"","stem":"P_1","root":0}],"org":["--bylocation","city"]}' "$work/out" \
    >"$work/body.json"
  curl -sf -m 600 -o "$work/reply.json" -H "Content-Type: application/json" -H "X-BD-Client: bench" \
    --data-binary "@$work/body.json" "${url}api/move?code=24680"
}
ours_s=$(secs move)
grep -q '"moved":1' "$work/reply.json" || { echo "the move failed: $(head -c 300 "$work/reply.json")" >&2; exit 1; }
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

read -r _ build_s < <("$build/bench/gazetteer_bench" "$work/geo" "$CALLS" 2>/dev/null | grep '^build')
rates=$("$build/bench/gazetteer_bench" "$work/geo" "$CALLS" 2>/dev/null | grep -v '^build')

python3 - "$ROWS" "$awk_s" "$ours_s" "$build_s" "$rates" <<'PY'
import sys
rows, awk, ours, build, rates = sys.argv[1], float(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]), sys.argv[5]
print(f"gazetteer build, {rows} rows:")
print(f"  awk -F'\\t' 'NF>=15'          {awk:.3f} s")
print(f"  program, first --bylocation  {ours:.3f} s  ({ours / awk:.2f}x awk; target within 3x)")
print(f"  in process, the build alone  {build:.3f} s  ({build / awk:.2f}x awk)")
for line in rates.splitlines():
    level, rate = line.split()
    print(f"  placeName {level:<9} {float(rate):,.0f} calls/s")
PY
