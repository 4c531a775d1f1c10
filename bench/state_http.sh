#!/usr/bin/env bash
# /api/state of a library of N photos, each a JPEG with a RAW file and an XMP
# sidecar (3 N files; most in two input folders, the rest in their piles),
# through the real program over HTTP, against a walk that stats every file
# of the same folders in the same run: find DIR -printf '%s %T@ %p\n'.
# For each size it prints the first reply after opening, the warm reply (the
# median of RUNS), the walk (the median of RUNS), their ratios, the reply's
# size and the program's resident memory per photo after the warm replies.
# Then the immutable run (below), IMM_N photos.
# usage: bench/state_http.sh [BUILD_DIR]
#   env: SIZES="10000 100000" (photos), RUNS=7, IMM_N=10000 (0: none),
#   BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
SIZES="${SIZES:-10000 100000}"
RUNS="${RUNS:-7}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need curl find python3

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

ms() { python3 -c 'import sys; print(f"{float(sys.argv[1]) * 1000:.0f}")' "$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Hard links keep the tree small on disk: a dozen camera JPEGs, one RAW and
# one sidecar stand behind every name.
make_tree() {
  python3 - "$1" "$2" "$here/demo" <<'EOF'
import os, sys
n, root, demo = int(sys.argv[1]), sys.argv[2], sys.argv[3]
jpegs = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith(".jpg"))
seeds = os.path.join(root, ".seeds")
os.makedirs(seeds)
def seed(i, name, data):  # a file has at most 65,000 links on ext4
    path = os.path.join(seeds, f"{i // 50000}-{name}")
    if not os.path.exists(path):
        open(path, "wb").write(data)
    return path
piles = {7: "Good", 8: "OK", 9: "Delete"}
for i in range(n):
    folder = os.path.join(root, "a" if i % 2 == 0 else "b")
    k = (i // 2) % 20
    pile = "Public" if k == 19 else piles.get(k % 10, "")
    if pile:
        folder = os.path.join(folder, pile)
    os.makedirs(folder, exist_ok=True)
    stem = f"IMG_{i:06d}" + ("__3" if i % 7 == 0 else "")
    os.link(jpegs[i % len(jpegs)], os.path.join(folder, stem + ".jpg"))
    os.link(seed(i, "raw.CR2", b"II*\x00" + b"\x00" * 4092), os.path.join(folder, stem + ".CR2"))
    os.link(seed(i, "side.xmp", b'<x:xmpmeta xmlns:x="adobe:ns:meta/"/>\n'), os.path.join(folder, stem + ".CR2.xmp"))
EOF
}

for N in $SIZES; do
  tree="$work/photos-$N"
  mkdir -p "$tree" "$work/cfg-$N"
  make_tree "$N" "$tree"
  walk() { find "$tree/a" "$tree/b" -printf '%s %T@ %p\n' >/dev/null; }
  walk # warm the folders' caches for both sides

  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  log="$work/log-$N"
  XDG_CONFIG_HOME="$work/cfg-$N" "$BIN" -no-browser -keep-running -code 24680 -port "$port" \
    "$tree/a" "$tree/b" 2>"$log" &
  pid=$!
  for _ in $(seq 1 300); do grep -q "Open http" "$log" && break; sleep 0.1; done
  url="$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1)"
  state() { curl -sf -o "$work/state.json" "${url}api/state?code=24680"; }

  first=$(secs state)
  # The indexing pass of the opening reads every file once; wait for it.
  for _ in $(seq 1 3000); do grep -q "indexed .* files" "$log" && break; sleep 0.1; done
  state
  warm=$(for _ in $(seq 1 "$RUNS"); do secs state; done | median)
  peer=$(for _ in $(seq 1 "$RUNS"); do secs walk; done | median)
  rss_kb=$(awk '/^VmRSS:/ { print $2 }' "/proc/$pid/status")
  hwm_kb=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status")
  items=$(grep -o '"stem":' "$work/state.json" | wc -l)
  bytes=$(stat -c %s "$work/state.json")
  kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

  echo "== $N photos ($((3 * N)) files), $items listed, reply $((bytes / 1024)) KiB"
  echo "first /api/state after opening: $(ms "$first") ms"
  echo "warm /api/state:                $(ms "$warm") ms"
  echo "walk (find -printf size, time): $(ms "$peer") ms"
  python3 - "$first" "$warm" "$peer" "$rss_kb" "$hwm_kb" "$N" <<'EOF'
import sys
first, warm, peer, rss, hwm, n = map(float, sys.argv[1:])
print(f"ratio warm / walk:  {warm / peer:.2f}x")
print(f"ratio first / walk: {first / peer:.2f}x")
print(f"resident memory: {rss / 1024:.0f} MiB now, {hwm / 1024:.0f} MiB at most; {rss * 1024 / n:.0f} bytes per photo now, {hwm * 1024 / n:.0f} at most")
EOF
  rm -rf "$tree"
done

# ---- Immutable run -----------------------------------------------------------
# IMM_N root photos opened with -immutable and an output folder, half of them
# copied into the output's Good (decided in state.json), against the same
# library opened without -immutable and the same walk, side by side.
IMM_N="${IMM_N:-10000}"
if [ "$IMM_N" -gt 0 ]; then
  tree="$work/imm"
  mkdir -p "$tree"
  python3 - "$IMM_N" "$tree" "$here/demo" <<'EOF'
import json, os, sys
n, root, demo = int(sys.argv[1]), sys.argv[2], sys.argv[3]
jpegs = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith(".jpg"))
inp, good = os.path.join(root, "in"), os.path.join(root, "out", "Good")
os.makedirs(inp); os.makedirs(good); os.makedirs(os.path.join(root, "out", ".brindlex"))
photos = {}
for i in range(n):
    stem = f"IMG_{i:06d}"
    path = os.path.join(inp, stem + ".jpg")
    os.link(jpegs[i % len(jpegs)], path)
    if i % 2 == 0:  # a copy: the same size and time, as the program makes it
        os.link(path, os.path.join(good, stem + ".jpg"))
        photos[os.path.join(inp, stem)] = {"edit": {}, "decided": True}
json.dump({"photos": photos}, open(os.path.join(root, "out", ".brindlex", "state.json"), "w"), indent=1)
EOF
  walk() { find "$tree/in" "$tree/out" -printf '%s %T@ %p\n' >/dev/null; }
  walk
  run_state() { # program arguments; prints the warm reply's seconds and the photos listed
    local cfg port log warm
    cfg="$(mktemp -d "$work/cfg-imm-XXXX")"
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    log="$cfg/log"
    XDG_CONFIG_HOME="$cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" "$@" 2>"$log" &
    pid=$!
    for _ in $(seq 1 300); do grep -q "Open http" "$log" && break; sleep 0.1; done
    url="$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1)"
    state() { curl -sf -o "$work/state.json" "${url}api/state?code=24680"; }
    state
    for _ in $(seq 1 3000); do grep -q "indexed .* files" "$log" && break; sleep 0.1; done
    state
    warm=$(for _ in $(seq 1 "$RUNS"); do secs state; done | median)
    echo "$warm $(grep -o '"stem":' "$work/state.json" | wc -l)"
    kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""
  }
  run_state -immutable -output "$tree/out" "$tree/in" >"$work/imm.txt"
  run_state -output "$tree/out" "$tree/in" >"$work/plain.txt"
  read -r imm imm_items <"$work/imm.txt"
  read -r plain plain_items <"$work/plain.txt"
  peer=$(for _ in $(seq 1 "$RUNS"); do secs walk; done | median)
  echo "== immutable: $IMM_N photos, half copied into Good"
  echo "warm /api/state, -immutable:    $(ms "$imm") ms ($imm_items listed)"
  echo "warm /api/state, ordinary:      $(ms "$plain") ms ($plain_items listed)"
  echo "walk (find -printf size, time): $(ms "$peer") ms"
  python3 -c 'import sys; i, p, w = map(float, sys.argv[1:]); print(f"ratio immutable / ordinary: {i / p:.2f}x (target 1.5x)"); print(f"ratio immutable / walk:     {i / w:.2f}x")' "$imm" "$plain" "$peer"
  rm -rf "$tree"
fi
