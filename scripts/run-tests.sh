#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test against the real
# toolkit on a private Xvfb server at depth 8, stopped afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"

# Xvfb picks a free display number and writes it to the pipe when ready.
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x8 -nolisten tcp -noreset 2>/dev/null)
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 30 number <&3 || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
echo "Testing on Xvfb $DISPLAY (1280x1024, depth 8)"

cd "$top/build"
ctest --output-on-failure -j2 "$@"
