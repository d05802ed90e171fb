#!/usr/bin/env bash
# Builds the fuzz targets (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ and runs each of them for the
# given number of seconds (default 60), one after the other.
#
#   scripts/fuzz.sh [seconds] [target...]
#
# Each target starts from its seed corpus (files written by the sonar file
# writer, build-fuzz/fuzz/seeds/TARGET) and keeps what it learns in
# build-fuzz/fuzz-corpus/TARGET. An input that crashes a target, trips a
# sanitizer, leaks or runs too long is kept in fuzz-findings/TARGET/ at the
# top of the checkout; reproduce it with
#   build-fuzz/fuzz/fuzz_TARGET fuzz-findings/TARGET/crash-...
# The script ends with status 1 when any target found something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

# The targets and the largest input each is given, in bytes. A target
# added with quorvin_fuzz_target() in fuzz/CMakeLists.txt goes here too.
targets=(probe screen flow timelib zoom save contrast filter journal xtf contacts)
declare -A max_len=([probe]=8192 [screen]=131072 [flow]=131072 [timelib]=512
                    [zoom]=131072 [save]=131072 [contrast]=131072 [filter]=131072
                    [journal]=32768 [xtf]=131072 [contacts]=16384)

seconds=${1:-60}
shift || true
[ $# -gt 0 ] && targets=("$@")
case $seconds in ''|*[!0-9]*) echo "fuzz.sh: seconds must be a whole number" >&2; exit 2 ;; esac

build="$top/build-fuzz"
flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=all -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVIN_FUZZ=ON -DQUORVIN_BUILD_BENCH=OFF "${launcher[@]}" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:symbolize=1${ASAN_OPTIONS:+:$ASAN_OPTIONS}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"

status=0
for t in "${targets[@]}"; do
  bin="$build/fuzz/fuzz_$t"
  [ -x "$bin" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
  corpus="$build/fuzz-corpus/$t"
  findings="$top/fuzz-findings/$t"
  log="$build/fuzz-logs/$t.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  echo "== fuzz_$t: ${seconds}s, findings in fuzz-findings/$t/"
  # libFuzzer stops itself after max_total_time; the outer timeout only
  # guards against a target that stops answering altogether.
  # 0 seconds: only the corpus is run, once.
  budget=(-max_total_time="$seconds")
  [ "$seconds" -eq 0 ] && budget=(-runs=0)
  set +e
  timeout --signal=KILL $((seconds + 300)) "$bin" "${budget[@]}" \
    -max_len="${max_len[$t]:-65536}" -timeout=30 -rss_limit_mb=4096 \
    -artifact_prefix="$findings/" -print_final_stats=1 "$corpus" "$build/fuzz/seeds/$t" \
    >"$log" 2>&1
  rc=$?
  set -e
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  echo "   exit $rc, ${execs:-?} executions, ${rate:-?}/s, corpus $(ls "$corpus" | wc -l) files"
  if [ "$rc" -ne 0 ]; then
    status=1
    echo "   fuzz_$t FAILED; the end of its log ($log):"
    tail -n 60 "$log" | sed 's/^/   | /'
    ls "$findings" | sed 's/^/   kept: /'
  fi
done
exit $status
