# Pieces the benchmark scripts share; source it.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# need TOOL...: stops with a hint when a tool is missing.
need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t is missing: run scripts/setup" >&2; exit 1; }
  done
}

# secs CMD...: the seconds one run of the command takes (its output discarded).
secs() {
  local t0 t1
  t0=$(date +%s.%N); "$@" >/dev/null; t1=$(date +%s.%N)
  python3 -c 'import sys; print(float(sys.argv[2]) - float(sys.argv[1]))' "$t0" "$t1"
}

# build_targets DIR TARGET...: a Release build in DIR (configured once), then the targets.
# secs_since T0: the seconds since T0, a "date +%s.%N" time.
secs_since() { python3 -c 'import sys,time; print(time.time() - float(sys.argv[1]))' "$1"; }

# unlike_copies SEED DIR N [SIZE]: N copies of the picture SEED as
# DIR/IMG_00000.jpg …, each given bytes of its own after the picture so that
# no two files are alike, padded to SIZE bytes when SIZE is given.
unlike_copies() {
  python3 - "$1" "$2" "$3" "${4:-0}" <<'PY'
import os, sys
seed, root, n, size = open(sys.argv[1], "rb").read(), sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
pad = os.urandom(size - len(seed)) if len(seed) < size else b""
for i in range(n):
    with open(os.path.join(root, f"IMG_{i:05d}.jpg"), "wb") as f:
        f.write(seed + f"{i:08d}".encode() + pad)
PY
}

build_targets() {
  local dir=$1
  shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$bench_root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  fi
  ninja -C "$dir" "$@" >/dev/null
}

# Sets run to the prefix that limits a command to the first CPUS processors
# (empty when CPUS is unset), so both sides of a comparison get the same ones.
pin_to_cpus() {
  run=()
  if [ -n "${CPUS:-}" ]; then
    command -v taskset >/dev/null || { echo "taskset is missing (util-linux)" >&2; exit 1; }
    run=(taskset -c "0-$((CPUS - 1))")
  fi
}

# bench_workdir NAME: makes the folder $work (under TMPDIR, else /var/tmp) and,
# at exit, stops the program start_program started and removes the folder.
bench_workdir() {
  work="$(mktemp -d "${TMPDIR:-/var/tmp}/$1-XXXXXX")"
  pid=""
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
}

# start_program TREE: starts $BIN on TREE with its settings in $work/cfg, on a
# free port with the code 24680, and waits until it has indexed the tree.
# Sets pid, url and log (the program's log file).
start_program() {
  local port
  mkdir -p "$work/cfg"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  log="$work/log"
  XDG_CONFIG_HOME="$work/cfg" "$BIN" -no-browser -keep-running -code 24680 -port "$port" "$1" 2>"$log" &
  pid=$!
  for _ in $(seq 1 300); do grep -q "Open http" "$log" && break; sleep 0.1; done
  url="$(grep -o 'http://localhost:[0-9]*/' "$log" | head -1)"
  # The opening's indexing pass reads every file once; wait for it.
  for _ in $(seq 1 3000); do grep -q "indexed .* files" "$log" && break; sleep 0.1; done
}
