#!/usr/bin/env bash
# The whole report (read, plan, render, write) of the benchmark workbooks:
# rowcraft-report against LibreOffice's PDF export of the same files, run
# alternately in the same run, on all cores and on one (`taskset -c 0` for
# both programs).
#
#   bench/report.sh [--runs N] [--cores all|one|both] [--build-dir DIR]
#                   [--data DIR] [--only NAMES] [--no-libreoffice]
#                   [--libreoffice-big] [--cell-text simple|as-shown]
#
# Workbooks: rows_100k, sheets_20x500 and tiny (the shared generator) and
# rows_1m (1,000,000 x 10, bench/gen_big_sheets.py), generated into --data
# (default /tmp/benchwb) and never committed. --only takes a comma list of
# those names. LibreOffice (libreoffice-calc-nogui, installed here when
# missing unless --no-libreoffice) converts every workbook but rows_1m,
# which it takes minutes for (--libreoffice-big adds it).
#
# Prints every run (wall time, peak RSS, pages, bytes), then per workbook and
# core setting the medians, the speed-up against the targets, and the stage
# table (read, plan, render, write) from bench/report_bench, with the
# speed-up of all cores over one. Two deterministic outputs of each workbook
# are compared with cmp (byte-identical between runs).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
runs=3
cores=both
build="$repo/build"
data="${BENCH_DATA:-/tmp/benchwb}"
only="rows_100k,sheets_20x500,tiny,rows_1m"
want_lo=1
lo_big=0
ours_args=()

while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs="$2"; shift ;;
    --cores) cores="$2"; shift ;;
    --build-dir) build="$(cd "$(dirname "$2")" && pwd)/$(basename "$2")"; shift ;;
    --data) data="$2"; shift ;;
    --only) only="$2"; shift ;;
    --no-libreoffice) want_lo=0 ;;
    --install-libreoffice) want_lo=1 ;; # the default; kept for old command lines
    --libreoffice-big) lo_big=1 ;;
    --cell-text) ours_args=(--cell-text "$2"); shift ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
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
if [ "$want_lo" = 1 ] && ! command -v soffice >/dev/null; then
  apt_install libreoffice-calc-nogui
fi
have_lo=0
[ "$want_lo" = 1 ] && command -v soffice >/dev/null && have_lo=1

# A Release build of the command and the stage timer.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
if ! grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt"; then
  echo "warning: $build is not a Release build; timings will be slow" >&2
fi
cmake --build "$build" --target rowcraft-report report_bench -j 6 >/dev/null
bin="$build/src/cli/rowcraft-report"
stages="$build/bench/report_bench"

# The benchmark workbooks (generated, never committed).
gen="${GEN_WORKBOOKS:-$repo/../shared/bench/gen_workbooks.py}"
mkdir -p "$data"
if [ ! -f "$data/rows_100k.xlsx" ] || [ ! -f "$data/sheets_20x500.xlsx" ] || [ ! -f "$data/tiny.xlsx" ]; then
  /usr/bin/python3 "$gen" "$data"
fi
if [[ ",$only," == *",rows_1m,"* ]] && [ ! -f "$data/rows_1m.xlsx" ]; then
  /usr/bin/python3 "$repo/bench/gen_big_sheets.py" "$data" 1000000
fi

tmp="$(mktemp -d)"
table="$tmp/stage_table"
: >"$table"
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/ours" "$tmp/lo"
# LibreOffice gets a profile of its own, so that an instance running for
# someone else on this machine cannot take the job over (it would return at
# once). A first conversion creates the profile outside the timed runs.
lo_profile="file://$tmp/lo-profile"

# measure NAME OUTPUT CMD...: appends "NAME ms rss_kb bytes pages" to $tmp/results.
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
    'BEGIN { printf "  %-16s %8.3f s %8.1f MB %9.2f MB %6s pages\n", n, (e - s) / 1e9, r / 1024, b / 1048576, p }'
  echo "$name $(( (end - start) / 1000000 )) $rss $bytes $pages" >>"$tmp/results"
}

median() { sort -n | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
column_of() { awk -v n="$1" -v c="$2" '$1 == n { print $c }' "$tmp/results"; }

# Targets per workbook: speed-up on all cores, on one core, peak MB, seconds on all cores.
target_speedup_all() { case "$1" in rows_100k) echo 40 ;; sheets_20x500) echo 30 ;; *) echo "" ;; esac; }
target_speedup_one() { case "$1" in rows_100k) echo 12 ;; *) echo "" ;; esac; }
target_peak() { case "$1" in rows_100k) echo 150 ;; rows_1m) echo 450 ;; *) echo "" ;; esac; }
target_seconds() { case "$1" in rows_1m) echo 4 ;; tiny) echo 0.040 ;; *) echo "" ;; esac; }
verdict() { awk -v v="$1" -v t="$2" -v d="$3" 'BEGIN { if (d == "ge") print (v >= t ? "met" : "MISSED"); else print (v <= t ? "met" : "MISSED") }'; }

bench() { # $1: workbook name, $2: all|one
  local name="$1" prefix=() label input="$data/$1.xlsx"
  if [ "$2" = one ]; then
    prefix=(taskset -c 0)
    label="one core (taskset -c 0)"
  else
    label="all cores ($(nproc))"
  fi
  local lo=0
  if [ "$have_lo" = 1 ] && { [ "$name" != rows_1m ] || [ "$lo_big" = 1 ]; }; then lo=1; fi
  : >"$tmp/results"
  echo
  echo "== $name.xlsx, $label: $runs runs each, alternating"
  if [ "$lo" = 1 ]; then
    "${prefix[@]}" soffice "-env:UserInstallation=$lo_profile" --headless --norestore \
      --convert-to pdf --outdir "$tmp/lo" "$data/tiny.xlsx" >/dev/null 2>&1 || true
  fi
  for i in $(seq "$runs"); do
    measure rowcraft-report "$tmp/ours/out.pdf" "${prefix[@]}" "$bin" "${ours_args[@]}" -o "$tmp/ours/out.pdf" "$input"
    if [ "$lo" = 1 ]; then
      measure libreoffice "$tmp/lo/$name.pdf" "${prefix[@]}" \
        soffice "-env:UserInstallation=$lo_profile" --headless --norestore \
        --convert-to pdf --outdir "$tmp/lo" "$input"
    fi
  done
  local ours_ms ours_rss ours_bytes
  ours_ms=$(column_of rowcraft-report 2 | median)
  ours_rss=$(column_of rowcraft-report 3 | sort -n | tail -1)
  ours_bytes=$(column_of rowcraft-report 4 | tail -1)
  echo "-- $name, $label"
  local peak_t secs_t line
  peak_t=$(target_peak "$name")
  secs_t=$(target_seconds "$name")
  line=$(awk -v t="$ours_ms" -v r="$ours_rss" -v b="$ours_bytes" 'BEGIN {
    printf "rowcraft-report: median %.3f s, peak RSS %.1f MB, output %.2f MB", t / 1000, r / 1024, b / 1048576 }')
  if [ "$2" = all ] && [ -n "$secs_t" ]; then
    line="$line; time target <= $secs_t s: $(verdict "$(awk -v t="$ours_ms" 'BEGIN { print t / 1000 }')" "$secs_t" le)"
  fi
  if [ -n "$peak_t" ]; then
    line="$line; peak target <= $peak_t MB: $(verdict "$(awk -v r="$ours_rss" 'BEGIN { print r / 1024 }')" "$peak_t" le)"
  fi
  echo "$line"
  if [ "$lo" = 1 ]; then
    local lo_ms lo_rss lo_bytes speed target
    lo_ms=$(column_of libreoffice 2 | median)
    lo_rss=$(column_of libreoffice 3 | sort -n | tail -1)
    lo_bytes=$(column_of libreoffice 4 | tail -1)
    awk -v t="$lo_ms" -v r="$lo_rss" -v b="$lo_bytes" 'BEGIN {
      printf "LibreOffice:     median %.3f s, peak RSS %.1f MB, output %.2f MB\n", t / 1000, r / 1024, b / 1048576 }'
    speed=$(awk -v o="$ours_ms" -v l="$lo_ms" 'BEGIN { printf "%.1f", l / o }')
    if [ "$2" = all ]; then target=$(target_speedup_all "$name"); else target=$(target_speedup_one "$name"); fi
    if [ -n "$target" ]; then
      echo "speed-up ${speed}x (target >= ${target}x: $(verdict "$speed" "$target" ge))"
    else
      echo "speed-up ${speed}x"
    fi
  fi
  # The stage table: medians of the runs, by stage.
  : >"$tmp/stages"
  for i in $(seq "$runs"); do
    "${prefix[@]}" "$stages" -o "$tmp/ours/stages.pdf" "$input" | tee -a "$tmp/stages" | sed 's/^/  /'
  done
  local row
  row=$(awk '{ n = NR; for (c = 1; c <= 5; ++c) v[c, NR] = $(3 * c) }
             END { for (c = 1; c <= 5; ++c) {
                     for (i = 1; i <= n; ++i) a[i] = v[c, i]
                     for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] > a[j]; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
                     printf "%s%s", (c > 1 ? " " : ""), (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2) } }' "$tmp/stages")
  echo "stages $name $2 $row" >>"$table"
  echo "stage medians (read plan render write total): $row"
}

identity() { # $1: workbook name; two deterministic runs, byte for byte
  # (the same file name: it titles the document)
  mkdir -p "$tmp/a" "$tmp/b"
  "$stages" --deterministic -o "$tmp/a/$1.pdf" "$data/$1.xlsx" >/dev/null
  "$stages" --deterministic -o "$tmp/b/$1.pdf" "$data/$1.xlsx" >/dev/null
  if cmp -s "$tmp/a/$1.pdf" "$tmp/b/$1.pdf"; then
    echo "$1: two runs byte-identical (sha256 $(sha256sum "$tmp/a/$1.pdf" | cut -c1-16))"
  else
    echo "$1: two runs DIFFER"
  fi
}

echo "rowcraft-report: $bin"
[ "$have_lo" = 1 ] && echo "LibreOffice: $(soffice --version | head -1)"
echo "machine: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for name in ${only//,/ }; do
  case "$cores" in
    all) bench "$name" all ;;
    one) bench "$name" one ;;
    both) bench "$name" all; bench "$name" one ;;
  esac
done
echo
echo "== stage table (medians, seconds)"
printf "%-14s %-4s %7s %7s %7s %7s %7s\n" workbook cores read plan render write total
awk '{ printf "%-14s %-4s %7.3f %7.3f %7.3f %7.3f %7.3f\n", $2, $3, $4, $5, $6, $7, $8 }' "$table"
awk '{ t[$2 " " $3] = $8 } END { for (k in t) { split(k, p, " "); if (p[2] == "all" && (p[1] " one") in t)
       printf "%s: all cores %.2fx faster than one\n", p[1], t[p[1] " one"] / t[k] } }' "$table" | sort
echo
echo "== identity"
for name in ${only//,/ }; do identity "$name"; done
