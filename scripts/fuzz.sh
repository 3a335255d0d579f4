#!/usr/bin/env bash
# Builds the fuzz targets with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang++, libFuzzer) in build-fuzz/ and runs one of them:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]
# TARGET: fuzz_xlsx, fuzz_xls, fuzz_xls_decrypt, fuzz_xlsx_decrypt, fuzz_old_xls, fuzz_ods, fuzz_csv, fuzz_cell_format, fuzz_job_file
# or fuzz_user_pdf. SECONDS 0
# only builds. The seeds in fuzz/corpus/TARGET are read, never written; new
# inputs go to build-fuzz/corpus/TARGET and findings (crash-*, leak-*,
# timeout-*, oom-*) to build-fuzz/findings/TARGET/.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(fuzz_xlsx fuzz_xls fuzz_xls_decrypt fuzz_old_xls fuzz_ods fuzz_csv fuzz_cell_format fuzz_job_file fuzz_user_pdf fuzz_xlsx_decrypt)
if [ $# -lt 2 ] || [[ ! " ${targets[*]} " =~ " $1 " ]] || ! [[ "$2" =~ ^[0-9]+$ ]]; then
  echo "usage: $0 {${targets[*]// /|}} SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1
seconds=$2
shift 2

./scripts/install-deps.sh
missing=()
for p in clang libclang-rt-14-dev; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-fuzz
mkdir -p "$build"
# Several runs may start at once: one builds, the others wait for it.
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    # -O1 keeps the fuzzer fast; asserts stay on.
    cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
      -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DROWCRAFT_FUZZ=ON -DBUILD_TESTING=OFF
  fi
  cmake --build "$build" -j 4 --target "${targets[@]}"
) 9>"$build/.build.lock"

[ "$seconds" -eq 0 ] && exit 0

case $target in
  fuzz_xlsx | fuzz_xls | fuzz_xls_decrypt | fuzz_xlsx_decrypt | fuzz_old_xls | fuzz_ods | fuzz_csv) max_len=65536 ;;
  fuzz_job_file) max_len=16384 ;;
  fuzz_user_pdf) max_len=65536 ;;
  *) max_len=4096 ;;
esac

corpus="$build/corpus/$target"
findings="$build/findings/$target"
mkdir -p "$corpus" "$findings"
# The .xls reader goes through libgsf and glib, built without frame pointers:
# its leak suppressions need full allocation stacks, which cost the other
# targets up to ten times their speed.
unwind=""
[ "$target" = fuzz_xls ] || [ "$target" = fuzz_xls_decrypt ] || [ "$target" = fuzz_old_xls ] &&
  unwind=":fast_unwind_on_malloc=0"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1$unwind"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
exec "$build/fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" "$@" \
  "$corpus" "fuzz/corpus/$target"
