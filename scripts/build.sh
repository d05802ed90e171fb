#!/usr/bin/env bash
# Configures and builds Quorvin into build/: the targets named on the
# command line (e.g. `quorvin quorvin-mkfile`), or everything, tools and
# tests included, when none is named.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=()
for t in "$@"; do targets+=(--target "$t"); done
cmake --build "$top/build" -j"$(nproc)" "${targets[@]}"
