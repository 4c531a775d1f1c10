#!/usr/bin/env bash
# loadGeofabrik of a generated region index of about MB megabytes (REGIONS
# regions with detailed outlines, some with holes and several polygons)
# against jq '.features | length' of the same file, in one run, each as a
# whole process with the page cache warm. Prints both times, the ratio and
# both peak memories (target: no slower than jq, peak memory under the
# file's size).
# usage: bench/gf_index_bench.sh [BUILD_DIR]   env: MB=50, REGIONS=400
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
MB="${MB:-50}"
REGIONS="${REGIONS:-400}"
build_targets "$build" gf_index_bench
need jq python3 /usr/bin/time

work="$(mktemp -d "${TMPDIR:-/var/tmp}/bdgf-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
index="$work/geofabrik-index-v1.json"

python3 - "$index" "$MB" "$REGIONS" <<'PY'
import json, math, random, sys
path, mb, regions = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
r = random.Random(112)
# Points per ring so that the file comes to about mb megabytes (~25 bytes a
# point, about 1.4 times per points a region).
per = max(16, mb * 1000000 // (regions * 36))
def ring(cx, cy, rad, n):
    pts = []
    for i in range(n):
        a = 2 * math.pi * i / n
        rr = rad * (0.8 + 0.2 * r.random())
        pts.append([round(cx + rr * math.cos(a), 7), round(cy + rr * math.sin(a), 7)])
    pts.append(pts[0])
    return pts
with open(path, "w") as f:
    f.write('{"type":"FeatureCollection","features":[')
    for i in range(regions):
        cx, cy = r.uniform(-170, 170), r.uniform(-60, 70)
        parent = f"r{i // 10}" if i >= 10 else ""
        if i % 3 == 0:
            geom = {"type": "MultiPolygon", "coordinates": [[ring(cx, cy, 2, per), ring(cx, cy, 0.5, per // 4)],
                                                            [ring(cx + 5, cy, 1, per // 2)]]}
        else:
            geom = {"type": "Polygon", "coordinates": [ring(cx, cy, 2, per + per // 4)]}
        feat = {"type": "Feature",
                "properties": {"id": f"r{i}", "parent": parent, "name": f"Region {i}", "iso3166-1:alpha2": ["XX"],
                               "urls": {"pbf": f"https://download.geofabrik.de/r{i}-latest.osm.pbf",
                                        "updates": f"https://download.geofabrik.de/r{i}-updates"}},
                "geometry": geom}
        if i:
            f.write(",")
        json.dump(feat, f, separators=(",", ":"))
    f.write("]}")
PY
size=$(stat -c %s "$index")
cat "$index" >/dev/null

timed() {  # timed OUT CMD...: seconds on stdout, peak KiB into OUT
  local t0 t1
  t0=$(date +%s.%N)
  /usr/bin/time -f %M -o "$1" "${@:2}" >/dev/null
  t1=$(date +%s.%N)
  python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1"
}
ours=$("$build/bench/gf_index_bench" "$work")
theirs=$(jq '.features | length' "$index")
prog_s=$(timed "$work/prog.mem" "$build/bench/gf_index_bench" "$work")
jq_s=$(timed "$work/jq.mem" jq '.features | length' "$index")
python3 - "$size" "$ours" "$theirs" "$prog_s" "$jq_s" "$(cat "$work/prog.mem")" "$(cat "$work/jq.mem")" <<'PY'
import sys
size, ours, theirs = int(sys.argv[1]), sys.argv[2], sys.argv[3]
ps, js, pm, jm = float(sys.argv[4]), float(sys.argv[5]), int(sys.argv[6]), int(sys.argv[7])
print(f"index: {size / 1e6:.1f} MB, {theirs} features (jq), {ours} regions (loadGeofabrik)")
print(f"loadGeofabrik: {ps:.3f} s, peak {pm / 1024:.1f} MiB")
print(f"jq:            {js:.3f} s, peak {jm / 1024:.1f} MiB")
print(f"time ratio (ours/jq): {ps / js:.2f}  (target <= 1)")
print(f"peak memory / file size: {pm * 1024 / size:.2f}  (target < 1)")
PY
