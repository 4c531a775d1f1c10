#!/usr/bin/env bash
# The OpenStreetMap extract reader on a generated extract (NODES nodes, WAYS
# ways, RELS relations, written as .osm and converted once by osmium; both
# kept in the build folder), in one run:
#   - readPBFFile (osm_bench read) against osmium tags-filter of the same file
#     with the keys that name a place, output discarded; target: within 2x;
#   - the gazetteer build that parses the extract against the build that
#     reads its cache; target: the cache at least 10x faster.
# usage: bench/osm_bench.sh [BUILD_DIR]   env: NODES=3000000, WAYS=300000, RELS=3000
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
case "$build" in /*) ;; *) build="$PWD/$build" ;; esac
NODES="${NODES:-3000000}"
WAYS="${WAYS:-300000}"
RELS="${RELS:-3000}"
need osmium python3
build_targets "$build" osm_bench

data="$build/osm-bench/v4-$NODES-$WAYS-$RELS"
mkdir -p "$data"
if [ ! -f "$data/gen.osm.pbf" ]; then
  echo "writing the extract ($NODES nodes, $WAYS ways, $RELS relations)" >&2
  python3 - "$data/gen.osm" "$NODES" "$WAYS" "$RELS" <<'PY'
import random, sys
path, nodes, ways, rels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
r = random.Random(104)
kinds = [("amenity", "cafe"), ("shop", "bakery"), ("tourism", "museum"), ("place", "village"), ("place", "suburb")]
with open(path, "w") as f:
    w = f.write
    w("<?xml version='1.0' encoding='UTF-8'?>\n<osm version=\"0.6\" generator=\"bench\">\n")
    for i in range(1, nodes + 1):
        # A grid with jitter, so that the deltas are as irregular as surveyed points.
        lat = 40 + (i % 2000) * 0.001 + r.random() * 0.0008
        lon = 5 + (i // 2000) * 0.001 + r.random() * 0.0008
        if r.random() < 0.01:
            k, v = r.choice(kinds)
            w(f' <node id="{i}" version="1" lat="{lat:.7f}" lon="{lon:.7f}"><tag k="name" v="N{i}"/><tag k="{k}" v="{v}"/></node>\n')
        else:
            w(f' <node id="{i}" version="1" lat="{lat:.7f}" lon="{lon:.7f}"/>\n')
    # Ways in about the proportions of a regional extract: one in twenty a
    # named place or point of interest (closed), nearly half buildings
    # (closed), the rest roads (open).
    for j in range(1, ways + 1):
        n = r.randint(8, 40)
        s = r.randint(1, nodes - n - 1)
        c = j % 20
        refs = list(range(s, s + n)) + ([s] if c < 10 else [])
        w(f' <way id="{j}" version="1">' + "".join(f'<nd ref="{x}"/>' for x in refs))
        if c == 0:
            k, v = r.choice(kinds)
            w(f'<tag k="name" v="W{j}"/><tag k="{k}" v="{v}"/>')
        elif c < 10:
            w('<tag k="building" v="yes"/>')
        else:
            w('<tag k="highway" v="residential"/>')
        w("</way>\n")
    for k in range(1, rels + 1):
        members = r.sample(range(1, ways + 1), r.randint(2, 4))
        w(f' <relation id="{k}" version="1">' + "".join(f'<member type="way" ref="{m}" role="outer"/>' for m in members))
        w(f'<tag k="type" v="multipolygon"/><tag k="name" v="R{k}"/><tag k="place" v="suburb"/></relation>\n')
    w("</osm>\n")
PY
  osmium cat --no-progress -O "$data/gen.osm" -o "$data/gen.osm.pbf"
fi
pbf="$data/gen.osm.pbf"
cat "$pbf" >/dev/null

ours_s=$(secs "$build/bench/osm_bench" read "$pbf")
osmium_s=$(secs osmium tags-filter --no-progress -O -f opl -o /dev/null "$pbf" \
  nwr/place nwr/amenity nwr/shop nwr/tourism nwr/leisure nwr/historic nwr/craft nwr/office nwr/sport \
  nwr/natural nwr/man_made nwr/railway nwr/aeroway)

geo="$data/geo"
mkdir -p "$geo"
ln -sf "$pbf" "$geo/gen.osm.pbf"
rm -f "$geo/gen.bdplaces"
read -r _ parse_s _ < <("$build/bench/osm_bench" build "$geo")
read -r _ cache_s _ < <("$build/bench/osm_bench" build "$geo")

python3 - "$NODES" "$WAYS" "$RELS" "$ours_s" "$osmium_s" "$parse_s" "$cache_s" "$(stat -c %s "$pbf")" \
  "$(stat -c %s "$geo/gen.bdplaces")" <<'PY'
import sys
n, w, r = sys.argv[1:4]
ours, osm, parse, cache = map(float, sys.argv[4:8])
size, csize = int(sys.argv[8]), int(sys.argv[9])
print(f"extract: {n} nodes, {w} ways, {r} relations, {size / 1e6:.1f} MB (cache {csize / 1e6:.1f} MB)")
print(f"  readPBFFile                 {ours:.3f} s  ({ours / osm:.2f}x osmium; target within 2x)")
print(f"  osmium tags-filter          {osm:.3f} s")
print(f"  gazetteer build, parsing    {parse:.3f} s")
print(f"  gazetteer build, cache      {cache:.3f} s  ({parse / cache:.1f}x faster; target at least 10x)")
PY
