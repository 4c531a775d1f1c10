#!/usr/bin/env bash
# Opening two input folders of N photos each with the same names, D of them
# decided in the first (in its Good, rated 3), with and without
# -syncselections, beside a walk that stats every file of both folders in the
# same run: find A B -printf '%s %T@ %p\n'. An opening is the whole program
# from its start until it serves (the sync runs inside the opening, before
# the listener opens).
# The first opening with -syncselections moves D files (a fresh tree each
# run); the second, on the tree the first left, moves nothing and is compared
# with the opening without -syncselections of that same tree.
# usage: bench/sync_open.sh [BUILD_DIR]
#   env: N=5000, D=1000, RUNS=5, BIN=a brindlex binary to run instead
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
N="${N:-5000}"
D="${D:-1000}"
RUNS="${RUNS:-5}"
if [ -z "${BIN:-}" ]; then
  build_targets "$build" brindlex
  BIN="$build/main/brindlex"
fi
need find python3

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Hard links keep the tree small: a dozen camera JPEGs (with capture times)
# stand behind every name, the same one behind both copies of a photo.
make_tree() {
  rm -rf "$1"
  python3 - "$N" "$D" "$1" "$here/demo" <<'EOF'
import os, sys
n, d, root, demo = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
jpegs = sorted(os.path.join(demo, f) for f in os.listdir(demo) if f.endswith(".jpg"))
for sub in ("A", "A/Good", "B"):
    os.makedirs(os.path.join(root, sub))
step = max(1, n // d) if d else 0
decided = 0
for i in range(n):
    src = jpegs[i % len(jpegs)]
    stem = f"IMG_{i:05d}"
    if d and i % step == 0 and decided < d:
        os.link(src, os.path.join(root, "A", "Good", stem + "__3.jpg"))
        decided += 1
    else:
        os.link(src, os.path.join(root, "A", stem + ".jpg"))
    os.link(src, os.path.join(root, "B", stem + ".jpg"))
EOF
}

# open TREE [ARGS...]: seconds from the program's start until it serves; the
# sync's summary line (if any) goes to $work/summary.
open_secs() {
  local tree=$1
  shift
  local cfg
  cfg="$(mktemp -d "$work/cfg-XXXX")"
  python3 - "$BIN" "$cfg" "$work/summary" "$@" "$tree/A" "$tree/B" <<'EOF'
import os, signal, socket, subprocess, sys, time
binary, cfg, summary, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
env = dict(os.environ, XDG_CONFIG_HOME=cfg)
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = str(s.getsockname()[1])
s.close()
t0 = time.perf_counter()
p = subprocess.Popen([binary, "-no-browser", "-keep-running", "-code", "24680", "-port", port, *args],
                     env=env, stderr=subprocess.PIPE, text=True)
said = ""
for line in p.stderr:
    if "sync: " in line and "files moved" in line:
        said = line.strip()
    if "Open http" in line:
        break
t1 = time.perf_counter()
p.send_signal(signal.SIGTERM)
p.communicate(timeout=30)
open(summary, "w").write(said)
print(f"{t1 - t0:.6f}")
EOF
  rm -rf "$cfg"
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ms() { python3 -c 'import sys; print(f"{float(sys.argv[1]) * 1000:.0f}")' "$1"; }
tree="$work/photos"
first_runs=()
for _ in $(seq 1 "$RUNS"); do
  make_tree "$tree"
  find "$tree" -printf '%s %T@ %p\n' >/dev/null  # warm the folders for both sides
  first_runs+=("$(open_secs "$tree" -syncselections)")
done
first=$(printf '%s\n' "${first_runs[@]}" | median)
summary="$(cat "$work/summary")"
moved_now=$(find "$tree/B/Good" -type f | wc -l)

walk() { find "$tree/A" "$tree/B" -printf '%s %T@ %p\n' >/dev/null; }
walk
second=() plain=() peer=()
for _ in $(seq 1 "$RUNS"); do
  # Side by side: each round runs all three on the same tree.
  second+=("$(open_secs "$tree" -syncselections)")
  [ -z "$(cat "$work/summary")" ] || { echo "the second opening moved files: $(cat "$work/summary")" >&2; exit 1; }
  plain+=("$(open_secs "$tree")")
  peer+=("$(secs walk)")
done
second=$(printf '%s\n' "${second[@]}" | median)
plain=$(printf '%s\n' "${plain[@]}" | median)
peer=$(printf '%s\n' "${peer[@]}" | median)

echo "== two folders of $N photos each, $D decided in the first (median of $RUNS)"
echo "first opening, -syncselections:  $(ms "$first") ms ($moved_now files now in B/Good; ${summary#*sync: })"
echo "second opening, -syncselections: $(ms "$second") ms (moves nothing)"
echo "opening without -syncselections: $(ms "$plain") ms"
echo "walk (find -printf size, time):  $(ms "$peer") ms"
python3 - "$first" "$second" "$plain" "$peer" <<'EOF'
import sys
first, second, plain, peer = map(float, sys.argv[1:])
print(f"ratio second sync / plain: {second / plain:.2f}x (target 1.5x)")
print(f"ratio first sync / plain:  {first / plain:.2f}x")
print(f"ratio plain / walk:        {plain / peer:.2f}x")
print(f"ratio second sync / walk:  {second / peer:.2f}x")
EOF
