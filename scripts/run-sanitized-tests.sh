#!/usr/bin/env bash
# Builds the whole program and its tests with AddressSanitizer (leak
# checking on) and UndefinedBehaviorSanitizer into build-asan/, and runs
# every test on a private 8-bit Xvfb server. The first report of either
# sanitizer ends the program that made it, so the test fails. Leaks that
# belong to the X libraries themselves are named in
# scripts/lsan-suppressions.txt; none of ours may be. The second runs of
# the end-to-end tests on TrueColor desks ("depth24.", "depth16.",
# "depth24-noshm.") are left to scripts/run-tests.sh. Any arguments go to
# ctest.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build="$top/build-asan"

"$top/scripts/install-deps.sh"
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DQUORVIN_BUILD_BENCH=OFF "${launcher[@]}" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
fi

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$top/scripts/lsan-suppressions.txt:print_suppressions=0"
cmake --build "$build" -j"$(nproc)"

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x8 -nolisten tcp -noreset 2>/dev/null)
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
echo "Testing the sanitized build on Xvfb $DISPLAY (1280x1024, depth 8)"

cd "$build"
ctest --output-on-failure -j2 -E '^depth(16|24|24-noshm)\.' "$@"
