# Pieces the benchmark scripts share; source it.

bench_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# need TOOL...: stops with a hint when a tool is missing.
need() {
  local t
  for t in "$@"; do
    command -v "$t" >/dev/null || { echo "$t is missing: run scripts/setup" >&2; exit 1; }
  done
}

# build_targets DIR TARGET...: a Release build in DIR (configured once), then the targets.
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
