#!/usr/bin/env bash
# The whole report (read, render, write) of rows_100k.xlsx: rowcraft-report
# against LibreOffice's PDF export of the same file, run alternately.
#
#   bench/report.sh [--install-libreoffice] [--runs N] [--cores all|one|both]
#                   [--build-dir DIR] [--cell-text simple|as-shown]
#
# Prints every run (wall time, peak RSS, pages, bytes) and, per core setting,
# the medians, the speed-up and the size ratio against the targets: at least
# 10x faster than LibreOffice, at most 250 MB peak RSS, output at most 1.5x
# LibreOffice's size. "one" runs both programs under `taskset -c 0`.
# Without LibreOffice only rowcraft-report is measured; --install-libreoffice
# installs libreoffice-calc-nogui first.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
cores=both
build="$repo/build"
install_lo=0
ours_args=()

while [ $# -gt 0 ]; do
  case "$1" in
    --install-libreoffice) install_lo=1 ;;
    --runs) runs="$2"; shift ;;
    --cores) cores="$2"; shift ;;
    --build-dir) build="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift ;;
    --cell-text) ours_args=(--cell-text "$2"); shift ;;
    -h|--help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "report.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done
case "$cores" in all|one|both) ;; *) echo "report.sh: --cores is all, one or both" >&2; exit 2 ;; esac

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_install() {
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "$@"
}
# /usr/bin/time -v gives the peak RSS; the shell's own `time` does not.
[ -x /usr/bin/time ] || apt_install time
if ! command -v soffice >/dev/null && [ "$install_lo" = 1 ]; then
  apt_install libreoffice-calc-nogui
fi
have_lo=0
command -v soffice >/dev/null && have_lo=1

# A Release build of the command.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; timings will be slow" >&2
fi
cmake --build "$build" --target rowcraft-report -j "$(nproc)" >/dev/null
bin="$build/src/cli/rowcraft-report"

# The benchmark workbooks (generated, never committed).
gen="${GEN_WORKBOOKS:-$repo/../shared/bench/gen_workbooks.py}"
data="$build/bench-data"
if [ ! -f "$data/rows_100k.xlsx" ]; then
  mkdir -p "$data"
  /usr/bin/python3 "$gen" "$data"
fi
input="$data/rows_100k.xlsx"

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/ours" "$tmp/lo"
# LibreOffice gets a profile of its own, so that an instance running for
# someone else on this machine cannot take the job over (it would return at
# once). A first conversion creates the profile outside the timed runs.
lo_profile="file://$tmp/lo-profile"

# measure NAME OUTPUT CMD...: appends "NAME seconds rss_kb bytes pages" to $tmp/results.
measure() {
  local name="$1" output="$2"
  shift 2
  rm -f "$output"
  local start end
  start=$(date +%s%N)
  if ! /usr/bin/time -v -o "$tmp/time.txt" "$@" >"$tmp/out.txt" 2>"$tmp/err.txt"; then
    echo "$name failed:" >&2
    cat "$tmp/err.txt" >&2
    exit 1
  fi
  end=$(date +%s%N)
  local rss bytes pages
  rss=$(awk '/Maximum resident set size/ {print $NF}' "$tmp/time.txt")
  bytes=$(stat -c %s "$output")
  pages=$(qpdf --show-npages "$output" 2>/dev/null || echo "?")
  awk -v n="$name" -v s="$start" -v e="$end" -v r="$rss" -v b="$bytes" -v p="$pages" \
    'BEGIN { printf "%-16s %8.2f s %8.1f MB %9.2f MB %6s pages\n", n, (e - s) / 1e9, r / 1024, b / 1048576, p }'
  echo "$name $(( (end - start) / 1000000 )) $rss $bytes $pages" >>"$tmp/results"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$tmp/results"; }

bench() { # $1: all|one
  local prefix=() label
  if [ "$1" = one ]; then
    prefix=(taskset -c 0)
    label="one core (taskset -c 0)"
  else
    label="all cores ($(nproc))"
  fi
  : >"$tmp/results"
  echo
  echo "== $label: $(basename "$input"), $runs runs each, alternating"
  if [ "$have_lo" = 1 ]; then
    "${prefix[@]}" soffice "-env:UserInstallation=$lo_profile" --headless --norestore \
      --convert-to pdf --outdir "$tmp/lo" "$data/tiny.xlsx" >/dev/null 2>&1 || true
  fi
  for i in $(seq "$runs"); do
    measure rowcraft-report "$tmp/ours/out.pdf" "${prefix[@]}" "$bin" "${ours_args[@]}" -o "$tmp/ours/out.pdf" "$input"
    if [ "$have_lo" = 1 ]; then
      measure libreoffice "$tmp/lo/rows_100k.pdf" "${prefix[@]}" \
        soffice "-env:UserInstallation=$lo_profile" --headless --norestore \
        --convert-to pdf --outdir "$tmp/lo" "$input"
    fi
  done
  local ours_ms ours_rss ours_bytes
  ours_ms=$(column_of rowcraft-report 2 | median)
  ours_rss=$(column_of rowcraft-report 3 | sort -n | tail -1)
  ours_bytes=$(column_of rowcraft-report 4 | tail -1)
  echo "-- $label"
  awk -v t="$ours_ms" -v r="$ours_rss" -v b="$ours_bytes" 'BEGIN {
    printf "rowcraft-report: median %.2f s, peak RSS %.1f MB (target <= 250: %s), output %.2f MB\n",
      t / 1000, r / 1024, (r / 1024 <= 250 ? "met" : "MISSED"), b / 1048576 }'
  if [ "$have_lo" = 1 ]; then
    local lo_ms lo_rss lo_bytes
    lo_ms=$(column_of libreoffice 2 | median)
    lo_rss=$(column_of libreoffice 3 | sort -n | tail -1)
    lo_bytes=$(column_of libreoffice 4 | tail -1)
    awk -v t="$lo_ms" -v r="$lo_rss" -v b="$lo_bytes" 'BEGIN {
      printf "LibreOffice:     median %.2f s, peak RSS %.1f MB, output %.2f MB\n", t / 1000, r / 1024, b / 1048576 }'
    awk -v o="$ours_ms" -v l="$lo_ms" -v ob="$ours_bytes" -v lb="$lo_bytes" 'BEGIN {
      printf "speed-up %.1fx (target >= 10x: %s), size ratio %.2f (target <= 1.5: %s)\n",
        l / o, (l / o >= 10 ? "met" : "MISSED"), ob / lb, (ob / lb <= 1.5 ? "met" : "MISSED") }'
  else
    echo "LibreOffice is not installed: no ratio (bench/report.sh --install-libreoffice)"
  fi
}

echo "rowcraft-report: $bin"
[ "$have_lo" = 1 ] && echo "LibreOffice: $(soffice --version | head -1)"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
case "$cores" in
  all) bench all ;;
  one) bench one ;;
  both) bench all; bench one ;;
esac
