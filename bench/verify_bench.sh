#!/usr/bin/env bash
# verifyCopy of a 2 GiB copy with the transfer setting off and on, each as a
# whole process, against sha256sum of both files in the same run (the work
# the full check does). The files are read from the page cache on every side
# (one warm-up read first); each side runs ROUNDS times in turn and the
# median counts. Prints the times and the ratios to sha256sum.
# usage: bench/verify_bench.sh [BUILD_DIR]
#   env: MIB=2048 (size of the files), ROUNDS=5, DIR=folder for the files
#        (a temporary folder by default), CPUS=pin every side to that many processors
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
. "$here/bench/lib.sh"
build="${1:-$here/build-bench}"
MIB="${MIB:-2048}"
ROUNDS="${ROUNDS:-5}"
build_targets "$build" verify_bench
BIN="$build/bench/verify_bench"
need sha256sum python3 cp
pin_to_cpus

work="$(mktemp -d "${DIR:-${TMPDIR:-/tmp}}/verify-bench.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/cfg/Brindlex"

head -c "$((MIB * 1024 * 1024))" /dev/urandom >"$work/original.bin"
cp "$work/original.bin" "$work/copy.bin"
cat "$work/original.bin" "$work/copy.bin" >/dev/null

setting() { # on | off
  if [ "$1" = on ]; then printf '{\n "verifyAll": true\n}' >"$work/cfg/Brindlex/transfer.json"
  else printf '{}' >"$work/cfg/Brindlex/transfer.json"; fi
}

verify() { XDG_CONFIG_HOME="$work/cfg" "${run[@]}" "$BIN" "$work/original.bin" "$work/copy.bin"; }

declare -a t_sum t_on t_off
for ((i = 0; i < ROUNDS; i++)); do
  t_sum+=("$(secs "${run[@]}" sha256sum "$work/original.bin" "$work/copy.bin")")
  setting on
  t_on+=("$(secs verify)")
  setting off
  t_off+=("$(secs verify)")
done

python3 - "$MIB" "${t_sum[*]}" "${t_on[*]}" "${t_off[*]}" <<'PY'
import statistics, sys
mib = int(sys.argv[1])
s, on, off = (statistics.median(float(x) for x in a.split()) for a in sys.argv[2:5])
print(f"verifyCopy of a {mib} MiB copy (medians of {len(sys.argv[2].split())} runs, page cache warm)")
print(f"  sha256sum of both files : {s:8.3f} s")
print(f"  verifyCopy, verify-all on : {on:8.3f} s   {on / s:6.3f}x sha256sum  (target <= 1.2x)")
print(f"  verifyCopy, verify-all off: {off:8.3f} s   {100 * off / s:6.3f}% of sha256sum (target < 1%)")
PY
