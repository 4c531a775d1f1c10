#!/usr/bin/env bash
# Reading the EXIF directories of 1,000 camera-like JPEG files (EXIF with a
# maker note, GPS, MPF previews), page cache warm for every reader:
#  - in process: our reader against one exiftool process over the same files;
#  - whole processes, as a user would compare them: one process of ours
#    printing the facts of every file, against `exiftool -fast -n -j` and
#    `exiv2 -pa` over the same files, each the best of a few runs. On the way
#    it checks that the facts the three read agree (make, model, capture
#    time, exposure, aperture, ISO, orientation, GPS); and the display rows
#    of every file (Meta and rows, as /api/exif makes them) against
#    `exiv2 -q -pa`;
#  - over HTTP: the real program answering /api/exif for every file (one curl
#    process, one connection; a fresh program each run, so nothing is cached),
#    its rows checked against exiftool's reading.
# Prints files per second and the ratios.
#   EXIF_BENCH_FILES  number of files (default 1000)
#   BENCH_BUILD       build folder (default build-bench)
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BENCH_BUILD:-$root/build-bench}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
n="${EXIF_BENCH_FILES:-1000}"

for tool in exiftool exiv2 convert python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "exif_bench: $tool is not installed (scripts/setup)" >&2; exit 1; }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" exif_bench brindlex >/dev/null
bench="$build/bench/exif_bench"
program="$build/main/brindlex"

work="$(mktemp -d)"
pid=""
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
convert -size 640x427 plasma:fractal -quality 80 "$work/main.jpg"
convert -size 320x213 plasma:fractal -quality 80 "$work/preview.jpg"
convert -size 160x107 plasma:fractal -quality 80 "$work/thumb.jpg"
"$bench" gen "$work/files" "$n" "$work/main.jpg" "$work/preview.jpg" "$work/thumb.jpg"

# exiftool must see what we wrote: the maker note and the MPF index.
check="$(exiftool -n -s -Make -MakerNoteVersion -ShutterCount -NumberOfImages -GPSLatitude "$work/files/DSC_0001.jpg")"
for tag in Make MakerNoteVersion NumberOfImages GPSLatitude; do
  grep -q "^$tag " <<<"$check" || { echo "exif_bench: exiftool does not read $tag of the generated files" >&2; echo "$check" >&2; exit 1; }
done

cat "$work"/files/*.jpg >/dev/null  # warm the page cache for both readers

read -r files ours < <("$bench" read "$work/files")

start=$(date +%s%N)
exiftool -fast -n -json "$work/files" >"$work/exiftool.json" 2>"$work/exiftool.err"
end=$(date +%s%N)
theirs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", (b - a) / 1e9 }')
got=$(grep -c '"SourceFile"' "$work/exiftool.json")
[ "$got" -eq "$files" ] || { echo "exif_bench: exiftool read $got of $files files" >&2; exit 1; }

awk -v n="$files" -v a="$ours" -v b="$theirs" 'BEGIN {
  printf "EXIF directories of %d camera JPEGs (maker note, GPS, MPF previews), warm cache:\n", n
  printf "  brindlex readExifDirs:  %10.0f files/s  (%.4f s)\n", n / a, a
  printf "  exiftool -fast -n:      %10.0f files/s  (%.3f s, one process)\n", n / b, b
  printf "  ratio: %.0fx (target: at least 50x)\n", b / a
}'

# Whole processes, each the best of a few runs (the machine is shared).
best() {  # best NAME CMD...: the shortest wall time of the runs, in seconds; the output goes to $work/NAME.out
  local name="$1" b="" start end t
  shift
  for _ in 1 2 3; do
    start=$(date +%s%N)
    "$@" >"$work/$name.out" 2>"$work/$name.err" || { echo "exif_bench: $name failed" >&2; cat "$work/$name.err" >&2; exit 1; }
    end=$(date +%s%N)
    t=$(( end - start ))
    if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
  done
  awk -v t="$b" 'BEGIN { printf "%.6f", t / 1e9 }'
}
jpgs=("$work"/files/*.jpg)
ours_p=$(best ours "$bench" facts "$work/files")
exiftool_p=$(best exiftool exiftool -fast -n -j "$work/files")
exiv2_p=$(best exiv2 exiv2 -pa "${jpgs[@]}")
# The information panel's rows (the Meta, then the display rows, as /api/exif
# builds them) against exiv2 printing every tag quietly.
rows_p=$(best rows "$bench" rows "$work/files")
exiv2q_p=$(best exiv2q exiv2 -q -pa "${jpgs[@]}")
[ "$(wc -l <"$work/rows.out")" -eq "$files" ] || { echo "exif_bench: the rows of some files are missing" >&2; exit 1; }

# The facts agree, file by file.
python3 - "$work" <<'PY' || exit 1
import json, re, sys, os
work = sys.argv[1]
ours = {}
for line in open(os.path.join(work, "ours.out")):
    f = line.rstrip("\n").split("\t")
    ours[f[0]] = dict(make=f[1], model=f[2], dto=f[3], exp=float(f[4]), fnum=float(f[5]), iso=int(f[6]),
                      orient=int(f[7]), lat=float(f[8]), lon=float(f[9]))
tool = {}
for e in json.load(open(os.path.join(work, "exiftool.out"))):
    sign = lambda ref, neg: -1 if ref == neg else 1
    tool[os.path.basename(e["SourceFile"])] = dict(
        make=e["Make"], model=e["Model"], dto=e["DateTimeOriginal"], exp=e["ExposureTime"], fnum=e["FNumber"],
        iso=e["ISO"], orient=e["Orientation"], lat=abs(e["GPSLatitude"]) * sign(e["GPSLatitudeRef"], "S"),
        lon=abs(e["GPSLongitude"]) * sign(e["GPSLongitudeRef"], "W"))
orients = {"top, left": 1, "top, right": 2, "bottom, right": 3, "bottom, left": 4,
           "left, top": 5, "right, top": 6, "right, bottom": 7, "left, bottom": 8}
def number(text):
    text = text.removesuffix(" s").removeprefix("F")
    if "/" in text:
        a, b = text.split("/")
        return float(a) / float(b)
    return float(text)
def degrees(text):
    m = re.fullmatch(r"(\d+)deg (\d+)' (\d+(?:\.\d+)?)\"", text)
    return float(m[1]) + float(m[2]) / 60 + float(m[3]) / 3600
exv = {}
for line in open(os.path.join(work, "exiv2.out")):
    m = re.match(r"(\S+)\s+(Exif\.\S+)\s+\S+\s+\d+\s+(.*)$", line.rstrip("\n"))
    if not m:
        continue
    d = exv.setdefault(os.path.basename(m[1]), {})
    d[m[2]] = m[3]
def exiv2Facts(d):
    lat = degrees(d["Exif.GPSInfo.GPSLatitude"]) * (-1 if d["Exif.GPSInfo.GPSLatitudeRef"] == "South" else 1)
    lon = degrees(d["Exif.GPSInfo.GPSLongitude"]) * (-1 if d["Exif.GPSInfo.GPSLongitudeRef"] == "West" else 1)
    return dict(make=d["Exif.Image.Make"], model=d["Exif.Image.Model"], dto=d["Exif.Photo.DateTimeOriginal"],
                exp=number(d["Exif.Photo.ExposureTime"]), fnum=number(d["Exif.Photo.FNumber"]),
                iso=int(d["Exif.Photo.ISOSpeedRatings"]), orient=orients[d["Exif.Image.Orientation"]], lat=lat, lon=lon)
# exiv2 -pa shows whole seconds of arc and one decimal of the f-number.
tolerance = dict(exp=1e-9, fnum=0.051, lat=1 / 3600 + 1e-9, lon=1 / 3600 + 1e-9)
bad = 0
for name in sorted(set(ours) | set(tool) | set(exv)):
    if name not in ours or name not in tool or name not in exv:
        print(f"exif_bench: {name} is missing from a reader's output", file=sys.stderr)
        bad += 1
        continue
    for other, facts in (("exiftool", tool[name]), ("exiv2", exiv2Facts(exv[name]))):
        for k, want in facts.items():
            got = ours[name][k]
            tol = 1e-7 if other == "exiftool" and k in ("lat", "lon") else tolerance.get(k)
            same = abs(got - want) <= tol * (abs(want) if k == "exp" else 1) if tol is not None else got == want
            if not same:
                bad += 1
                if bad <= 10:
                    print(f"exif_bench: {name} {k}: ours {got!r}, {other} {want!r}", file=sys.stderr)
if bad:
    sys.exit(f"exif_bench: {bad} facts disagree")
print(f"  the facts of all {len(ours)} files agree with exiftool and exiv2 (make, model, capture time, exposure, aperture, ISO, orientation, GPS)")
PY

awk -v n="$files" -v a="$ours_p" -v b="$exiftool_p" -v c="$exiv2_p" 'BEGIN {
  printf "Whole processes over the same %d files (best of 3 runs each):\n", n
  printf "  brindlex (one process):  %10.0f files/s  (%.3f s)\n", n / a, a
  printf "  exiftool -fast -n -j:    %10.0f files/s  (%.3f s)\n", n / b, b
  printf "  exiv2 -pa:               %10.0f files/s  (%.3f s)\n", n / c, c
  printf "  ratio to exiftool: %.0fx\n", b / a
  printf "  ratio to exiv2:    %.1fx (target: at least 5x)\n", c / a
}'
awk -v n="$files" -v a="$rows_p" -v c="$exiv2q_p" 'BEGIN {
  printf "The display rows of the same %d files, whole processes (best of 3 runs each):\n", n
  printf "  brindlex Meta + rows:    %10.0f files/s  (%.3f s)\n", n / a, a
  printf "  exiv2 -q -pa:            %10.0f files/s  (%.3f s)\n", n / c, c
  printf "  ratio to exiv2:    %.1fx (target: at least 10x)\n", c / a
}'

# Over HTTP: a fresh program per run, once its opening pass has indexed the
# files, signed in once as a browser is (the login cookie on every request);
# timed from its first request to its last reply. curl's own CPU time is
# noted: it bounds what the program can show over HTTP.
code=24680
for f in "${jpgs[@]}"; do
  name="$(basename "$f")"
  printf 'url = "URL/api/exif?f=%s"\noutput = "%s/http/%s.json"\n' "$name" "$work" "$name"
done >"$work/curl.tmpl"
mkdir -p "$work/http"
http_best=""
for _ in 1 2 3; do
  rm -rf "$work/cfg"
  mkdir -p "$work/cfg"
  XDG_CONFIG_HOME="$work/cfg" "$program" -no-browser -keep-running -code "$code" "$work/files" 2>"$work/program.err" &
  pid=$!
  url=""
  for _ in $(seq 200); do
    url="$(grep -o 'http://localhost:[0-9]*/' "$work/program.err" | head -1 || true)"
    [ -n "$url" ] && break
    sleep 0.05
  done
  [ -n "$url" ] || { echo "exif_bench: the program did not start" >&2; cat "$work/program.err" >&2; exit 1; }
  for _ in $(seq 600); do grep -q "indexed .* files" "$work/program.err" && break; sleep 0.05; done
  cookie=$(curl -s -D - -o /dev/null "${url}api/ping?code=$code" |
    tr -d '\r' | awk -F': ' 'tolower($1) == "set-cookie" { split($2, a, ";"); print a[1] }')
  [ -n "$cookie" ] || { echo "exif_bench: the program set no login cookie" >&2; exit 1; }
  sed "s|URL/|$url|" "$work/curl.tmpl" >"$work/curl.conf"
  start=$(date +%s%N)
  /usr/bin/time -f "%U %S" -o "$work/curl.cpu" curl -s --fail -H "Cookie: $cookie" --config "$work/curl.conf" ||
    { echo "exif_bench: a request to /api/exif failed" >&2; exit 1; }
  end=$(date +%s%N)
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  pid=""
  t=$(( end - start ))
  if [ -z "$http_best" ] || [ "$t" -lt "$http_best" ]; then
    http_best=$t
    curl_cpu=$(awk '{ printf "%.3f", $1 + $2 }' "$work/curl.cpu")
  fi
done
http_p=$(awk -v t="$http_best" 'BEGIN { printf "%.6f", t / 1e9 }')

# The rows the program shows agree with exiftool's reading.
python3 - "$work" <<'PY' || exit 1
import json, sys, os
work = sys.argv[1]
bad = 0
n = 0
for e in json.load(open(os.path.join(work, "exiftool.out"))):
    name = os.path.basename(e["SourceFile"])
    rows = {r["label"]: r["value"] for r in json.load(open(os.path.join(work, "http", name + ".json")))["fields"]}
    n += 1
    t = e["ExposureTime"]
    lat = abs(e["GPSLatitude"]) * (-1 if e["GPSLatitudeRef"] == "S" else 1)
    lon = abs(e["GPSLongitude"]) * (-1 if e["GPSLongitudeRef"] == "W" else 1)
    dto = e["DateTimeOriginal"]
    want = {
        "Camera": e["Model"] if e["Model"].upper().startswith(e["Make"].split(" ")[0].upper()) else e["Make"] + " " + e["Model"],
        "Shutter": f"1/{round(1 / t)} s" if t < 1 else f"{t:g} s",
        "Aperture": "f/" + f"{e['FNumber']:.1f}".removesuffix(".0"),
        "ISO": str(e["ISO"]),
    }
    # Five decimals of each coordinate: a value right at a rounding step may round either way.
    try:
        shown = [float(x) for x in rows.get("GPS", "").split(", ")]
        gpsSame = len(shown) == 2 and abs(shown[0] - lat) <= 0.5e-5 + 1e-9 and abs(shown[1] - lon) <= 0.5e-5 + 1e-9
    except ValueError:
        gpsSame = False
    if not gpsSame:
        bad += 1
        if bad <= 10:
            print(f"exif_bench: {name} GPS: the program shows {rows.get('GPS')!r}, exiftool reads {lat}, {lon}", file=sys.stderr)
    for k, v in want.items():
        if rows.get(k) != v:
            bad += 1
            if bad <= 10:
                print(f"exif_bench: {name} {k}: the program shows {rows.get(k)!r}, exiftool reads {v!r}", file=sys.stderr)
    taken = rows.get("Taken", "")
    if not taken.startswith(dto[:10].replace(":", "-") + " " + dto[11:]):
        bad += 1
        if bad <= 10:
            print(f"exif_bench: {name} Taken: the program shows {taken!r}, exiftool reads {dto!r}", file=sys.stderr)
if bad:
    sys.exit(f"exif_bench: {bad} rows disagree")
print(f"  the /api/exif rows of all {n} files agree with exiftool (camera, shutter, aperture, ISO, capture time, GPS)")
PY

awk -v n="$files" -v a="$http_p" -v b="$exiftool_p" -v c="$exiv2_p" -v cpu="$curl_cpu" 'BEGIN {
  printf "Over HTTP, the program answering /api/exif for each of the %d files (fresh program, best of 3):\n", n
  printf "  brindlex /api/exif:      %10.0f files/s  (%.3f s)\n", n / a, a
  printf "  ratio to exiftool: %.0fx, to exiv2: %.1fx (curl itself used %s s of CPU in that run)\n", b / a, c / a, cpu
}'
