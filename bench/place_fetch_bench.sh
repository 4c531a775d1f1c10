#!/usr/bin/env bash
# fetchOne of a 256 MiB file from the HTTPS stand-in service (tests/place_server.py)
# against curl -o of the same address with the same CA, one after the other in
# one run, ROUNDS times in turn; the medians count. Prints the rates and the
# ratio (target: fetchOne at least 0.8 of curl's rate). fetchOne flushes the
# file to the disk before renaming it into place, which curl -o doesn't; the
# run also shows curl -o followed by `sync FILE`, the same work as ours.
# usage: bench/place_fetch_bench.sh [BUILD_DIR]   env: MIB=256, ROUNDS=3
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
MIB="${MIB:-256}"
ROUNDS="${ROUNDS:-3}"
build_targets "$build" place_fetch_bench
BIN="$build/bench/place_fetch_bench"
need curl openssl python3

work="$(mktemp -d "${TMPDIR:-/tmp}/place-fetch-bench.XXXXXX")"
mkfifo "$work/in"
/usr/bin/python3 "$here/tests/place_server.py" "$work" <"$work/in" >"$work/ports.json" &
srv=$!
exec 4>"$work/in"  # the server runs while this stays open
trap 'exec 4>&-; wait $srv 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 100); do [ -s "$work/ports.json" ] && break; sleep 0.1; done
port() { python3 -c "import json,sys; print(json.load(open(sys.argv[1]))[sys.argv[2]])" "$work/ports.json" "$1"; }
host="127.0.0.1:$(port geofabrik)"
control="http://127.0.0.1:$(port control)"

head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$work/extract.osm.pbf"
curl -s -X PUT --data "{\"geofabrik /extract.osm.pbf\": {\"file\": \"$work/extract.osm.pbf\"}}" "$control/routes" >/dev/null
url="https://$host/extract.osm.pbf"
cat "$work/extract.osm.pbf" >/dev/null

ours() {
  rm -f "$work/ours.osm.pbf"
  BRINDLEX_GEOFABRIK_HOST="$host" BRINDLEX_CA_FILE="$work/ca.pem" "$BIN" "$url" "$work/ours.osm.pbf"
}
theirs() {
  rm -f "$work/curl.osm.pbf"
  curl -sS --fail --cacert "$work/ca.pem" -o "$work/curl.osm.pbf" "$url"
}

theirsSynced() { theirs && sync "$work/curl.osm.pbf"; }

declare -a t_ours t_curl t_synced
for ((i = 0; i < ROUNDS; i++)); do
  t_curl+=("$(secs theirs)")
  t_synced+=("$(secs theirsSynced)")
  t_ours+=("$(secs ours)")
done
cmp "$work/ours.osm.pbf" "$work/extract.osm.pbf"
cmp "$work/curl.osm.pbf" "$work/extract.osm.pbf"

python3 - "$MIB" "${t_ours[*]}" "${t_curl[*]}" "${t_synced[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
ours, curl, synced = (statistics.median(float(x) for x in a.split()) for a in sys.argv[2:5])
print(f"download of a {mib} MiB file over HTTPS from 127.0.0.1 (medians of {len(sys.argv[2].split())} runs)")
print(f"  curl -o             : {curl:7.3f} s  {mib / curl:8.1f} MiB/s")
print(f"  curl -o + sync FILE : {synced:7.3f} s  {mib / synced:8.1f} MiB/s")
print(f"  fetchOne            : {ours:7.3f} s  {mib / ours:8.1f} MiB/s")
print(f"  ratio of rates (fetchOne / curl -o): {curl / ours:.2f} (target at least 0.8)")
print(f"  ratio of rates (fetchOne / curl -o + sync): {synced / ours:.2f}")
PY
