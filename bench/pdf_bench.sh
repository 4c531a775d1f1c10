#!/usr/bin/env bash
# The facts of PDF documents (page count, page shape, date): our scanner
# against pdfinfo on the same files, page cache warm for both.
#  - 500 generated documents of a few pages: one process of ours scanning
#    them all, against one pdfinfo process per file (pdfinfo takes one file),
#    each the best of three runs; on the way the page counts and first page
#    sizes are checked against pdfinfo's;
#  - one document of 32 MiB and more, which the scanner reads whole by design:
#    only reported.
#   PDF_BENCH_FILES  number of documents (default 500)
#   BENCH_BUILD      build folder (default build-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
n="${PDF_BENCH_FILES:-500}"

command -v pdfinfo >/dev/null || { echo "pdf_bench: pdfinfo is not installed (scripts/setup)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" pdf_bench >/dev/null
bench="$build/bench/pdf_bench"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$bench" gen "$work/docs" "$n"
"$bench" big "$work/big.pdf" 32
cat "$work"/docs/*.pdf "$work/big.pdf" >/dev/null

# Both readers agree on what they read.
"$bench" facts "$work/docs" >"$work/ours.txt"
for f in "$work"/docs/*.pdf; do
  info="$(pdfinfo "$f")"
  pages=$(awk '/^Pages:/ { print $2 }' <<<"$info")
  size=$(awk '/^Page size:/ { w = $3; h = $5; if (h > w) printf "%d 1600", int(1600 * w / h); else printf "1600 %d", int(1600 * h / w) }' <<<"$info")
  echo "$(basename "$f") $pages $size"
done >"$work/theirs.txt"
diff "$work/ours.txt" "$work/theirs.txt" >/dev/null || { echo "pdf_bench: our facts differ from pdfinfo's" >&2; diff "$work/ours.txt" "$work/theirs.txt" | head >&2; exit 1; }

best() {  # best of three wall times of a command, in seconds
  local b=""
  for _ in 1 2 3; do
    local s e
    s=$(date +%s%N)
    "$@" >/dev/null
    e=$(date +%s%N)
    local t=$(( e - s ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v t="$b" 'BEGIN { printf "%.6f", t / 1e9 }'
}
pdfinfo_all() { for f in "$1"/*.pdf; do pdfinfo "$f"; done; }

ours=$(best "$bench" read "$work/docs")
theirs=$(best pdfinfo_all "$work/docs")
big_ours=$(best "$bench" read "$work/big.pdf")
big_theirs=$(best pdfinfo "$work/big.pdf")
big_mib=$(du -m --apparent-size "$work/big.pdf" | cut -f1)

awk -v n="$n" -v a="$ours" -v b="$theirs" -v c="$big_ours" -v d="$big_theirs" -v mib="$big_mib" 'BEGIN {
  printf "PDF facts of %d generated documents (2 to 5 pages), warm cache, whole processes:\n", n
  printf "  brindlex pdfMeta (one process): %8.0f files/s  (%.3f s)\n", n / a, a
  printf "  pdfinfo (one process a file):   %8.0f files/s  (%.3f s)\n", n / b, b
  printf "  ratio: %.1fx pdfinfo (target: at least 10x)\n", b / a
  printf "One document of %d MiB (read whole by design), whole processes:\n", mib
  printf "  brindlex pdfMeta: %.3f s   pdfinfo: %.3f s   ratio: %.2fx\n", c, d, d / c
}'
