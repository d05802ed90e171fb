#!/usr/bin/env bash
# Installs what is missing, builds, and starts the viewer.
#
# The viewer runs on the X display itself when it offers an 8-bit
# PseudoColor visual or is an ordinary TrueColor desktop (depth 16, 24 or
# 32; X11, or Wayland through XWayland). With --nested as the first
# argument, or on any other display (a 15- or 30-bit one, say), a nested
# Xephyr server at depth 8 is started and the viewer runs inside.
# Any other arguments are handed to the viewer (toolkit options, -type, a
# file).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

nested_wanted=no
if [ "${1:-}" = "--nested" ]; then
  nested_wanted=yes
  shift
fi

"$top/scripts/install-deps.sh"
# Only the viewer and the demo writer: the tests are built by run-tests.sh.
"$top/scripts/build.sh" quorvin quorvin-mkfile

if [ -z "${DISPLAY:-}" ]; then
  echo "quorvin: no X display (DISPLAY is not set); start it from an X desktop or set DISPLAY." >&2
  exit 1
fi
if ! xdpyinfo >/dev/null 2>&1; then
  echo "quorvin: cannot connect to the X display $DISPLAY." >&2
  exit 1
fi

export XAPPLRESDIR="$top/resources/"
viewer="$top/build/quorvin"

# A demo folder with one file of each type, made once, where the viewer
# starts so that File, Retrieve lists them.
demo="$top/demo"
mkfile="$top/build/tools/mkfile/quorvin-mkfile"
if [ ! -f "$demo/survey.talven" ]; then
  mkdir -p "$demo"
  "$mkfile" -t talven -s 1024 -n 4096 -w 200 -r 11 -o "$demo/survey.talven" >/dev/null
  "$mkfile" -t qmips -b 16 -c 4 -s 2048 -n 4096 -r 12 -o "$demo/survey-16bit.qmips" >/dev/null
  "$mkfile" -t raster -s 640 -n 1024 -r 13 -o "$demo/survey.raster" >/dev/null
  "$mkfile" -t undefined -F 512 -H 100 -s 1000 -n 1024 -r 14 -o "$demo/survey-undefined.dat" >/dev/null
fi
# The XTF survey came later: made on its own, so older demo folders get it.
if [ ! -f "$demo/survey.xtf" ]; then
  mkdir -p "$demo"
  "$mkfile" -t xtf -b 16 -P 2 -u -s 1024 -n 4096 -R 3000:1536 -r 15 -o "$demo/survey.xtf" >/dev/null
fi
cd "$demo"

depth=$(xdpyinfo | sed -n 's/^ *depth of root window: *\([0-9]*\) planes.*/\1/p' | head -n 1)
if [ "$nested_wanted" = no ]; then
  case "$depth" in
    8|16|24|32) exec "$viewer" "$@" ;;
  esac
fi

# Asked for, or a display the viewer cannot use: inside a nested 8-bit
# server.
nested=""
for n in $(seq 20 99); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then nested=":$n"; break; fi
done
[ -n "$nested" ] || { echo "quorvin: no free display number for Xephyr." >&2; exit 1; }
Xephyr "$nested" -screen 1280x1024x8 -title "Quorvin (8-bit display)" -no-host-grab >/dev/null 2>&1 &
xephyr=$!
trap 'kill $xephyr 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  DISPLAY=$nested xdpyinfo >/dev/null 2>&1 && break
  sleep 0.1
done
# A small window manager inside, so that dialogs can be moved, the keyboard
# goes where the pointer is, and the colormap of the window under the
# pointer is installed (the viewer installs its own only on a bare server).
DISPLAY=$nested twm -f "$top/scripts/twmrc" >/dev/null 2>&1 &
wm=$!
trap 'kill $wm 2>/dev/null || true; kill $xephyr 2>/dev/null || true' EXIT
DISPLAY=$nested "$viewer" "$@"
