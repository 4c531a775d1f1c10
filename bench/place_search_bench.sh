#!/usr/bin/env bash
# Place search by name over a generated cities file of ROWS towns (GeoNames'
# 19 columns), in one run: one term through /api/places/search of the real
# program (started with -geodata on the folder; a first search builds the
# gazetteer and is not timed), timed from connecting to the reply's last byte,
# against the whole grep -c -i process for the same term over the same file,
# page cache warm. Prints the best and median of RUNS each and the
# ratio (target: the search within 2x of grep).
# usage: bench/place_search_bench.sh [BUILD_DIR]
#   env: ROWS=200000, RUNS=7, WORD=san (the term; the names are made of syllables
#   such as san, ber, lin, mar), BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
ROWS="${ROWS:-200000}"
RUNS="${RUNS:-7}"
WORD="${WORD:-san}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl python3 grep

bench_workdir bdsearch-bench
mkdir -p "$work/geo" "$work/photos" "$work/cfg"

# Town names from syllables, so that a term starts some names and sits inside others.
python3 - "$work/geo/cities500.txt" "$ROWS" <<'PY'
import random, sys
path, n = sys.argv[1], int(sys.argv[2])
r = random.Random(108)
syl = ["san", "ta", "ber", "lin", "mar", "ko", "vil", "la", "do", "ri", "sel", "na", "bur", "gen", "o", "pe", "tro", "wa"]
with open(path, "w") as f:
    for i in range(n):
        name = "".join(r.choice(syl) for _ in range(r.randint(2, 4))).capitalize()
        if r.random() < 0.2:
            name += " " + "".join(r.choice(syl) for _ in range(2)).capitalize()
        lat, lon = r.uniform(-60, 70), r.uniform(-180, 180)
        pop = r.choice([0, 500, 2000, 8000, 50000, 1000000])
        f.write(f"{i}\t{name}\t{name}\t\t{lat:.5f}\t{lon:.5f}\tP\tPPL\tXX\t\t{i % 50:02d}\t\t\t\t{pop}\t\t10\tUTC\t2024-01-01\n")
PY
printf 'XX\tXXX\t999\tXX\tTestland\n' >"$work/geo/countryInfo.txt"
cp "$here/demo/$(ls "$here/demo" | grep -i '\.jpg$' | head -1)" "$work/photos/P_1.jpg"
file="$work/geo/cities500.txt"
cat "$file" >/dev/null

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
XDG_CONFIG_HOME="$work/cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" -geodata "$work/geo" \
  "$work/photos" 2>"$work/log" &
pid=$!
for _ in $(seq 1 300); do grep -q "Open http" "$work/log" && break; sleep 0.1; done
url="$(grep -o 'http://localhost:[0-9]*/' "$work/log" | head -1)"
[ -n "$url" ] || { echo "the program did not start: $(tail -5 "$work/log")" >&2; exit 1; }
# The request's own time as curl measures it (from connecting to the last
# byte), so that curl's start-up, several times grep's, stays out of it.
search() { curl -sf -m 600 -o "$work/reply.json" -w '%{time_total}' -H "X-BD-Client: bench" "${url}api/places/search?code=24680&q=$WORD"; }
search >/dev/null  # builds the gazetteer
python3 - "$work/reply.json" <<'PY' || { echo "the search found no towns: $(head -c 300 "$work/reply.json")" >&2; exit 1; }
import json, sys
r = json.load(open(sys.argv[1]))
assert r["towns"] and r["results"] and r["results"][0]["towns"], r
PY

ours=() greps=()
for _ in $(seq 1 "$RUNS"); do
  ours+=("$(search)")
  greps+=("$(secs grep -c -i "$WORD" "$file")")
done
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
lines=$(grep -c -i "$WORD" "$file" || true)

python3 - "$ROWS" "$WORD" "$lines" "${ours[*]}" "${greps[*]}" <<'PY'
import statistics, sys
rows, term, lines = sys.argv[1], sys.argv[2], sys.argv[3]
ours = sorted(map(float, sys.argv[4].split()))
greps = sorted(map(float, sys.argv[5].split()))
med = lambda v: statistics.median(v) * 1000
print(f"place search for \"{term}\" over {rows} towns ({lines} lines hold it), best / median of {len(ours)}:")
print(f"  grep -c -i                   {greps[0] * 1000:8.2f} ms / {med(greps):8.2f} ms")
print(f"  program, /api/places/search  {ours[0] * 1000:8.2f} ms / {med(ours):8.2f} ms"
      f"  ({statistics.median(ours) / statistics.median(greps):.2f}x grep by median; target within 2x)")
PY
