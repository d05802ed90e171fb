#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would,
# runs the installed viewer on a private Xvfb with a survey named on the
# command line, and removes the package again, checking that the files it
# brought are gone. Needs root (or sudo) for apt-get; refuses to touch a
# quorvin package that was installed before it ran.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
fail() { echo "test-package: $*" >&2; exit 1; }

if dpkg-query -W -f='${Status}' quorvin 2>/dev/null | grep -q 'install ok installed'; then
  fail "a quorvin package is installed already; remove it first"
fi

"$top/scripts/package.sh"
deb=$(cd "$top" && ls quorvin_*_amd64.deb | head -n 1)
[ -n "$deb" ] || fail "no package was built"

work=$(mktemp -d)
xvfb=""
viewer=""
installed=0
cleanup() {
  [ -n "$viewer" ] && kill "$viewer" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  [ "$installed" = 1 ] && DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -qq quorvin >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# What the package brings, to check after removal.
mapfile -t files < <(dpkg-deb -c "$top/$deb" | awk '$1 !~ /^d/ {sub(/^\./, "", $6); print $6}')
[ ${#files[@]} -gt 0 ] || fail "the package holds no files"

echo "Installing $deb"
installed=1
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -qq "$top/$deb" >/dev/null
for f in /usr/bin/quorvin /usr/bin/quorvin-mkfile /etc/X11/app-defaults/Quorvin \
         /usr/share/man/man1/quorvin.1.gz /usr/share/man/man1/quorvin-mkfile.1.gz \
         /usr/share/applications/quorvin.desktop /usr/share/mime/packages/quorvin.xml \
         /usr/share/icons/hicolor/48x48/apps/quorvin.png /usr/share/icons/hicolor/scalable/apps/quorvin.svg \
         /usr/share/doc/quorvin/copyright /usr/share/doc/quorvin/changelog.gz; do
  [ -f "$f" ] || fail "$f is not installed"
done
[ "$(command -v quorvin)" = /usr/bin/quorvin ] || fail "quorvin is not on the PATH from /usr/bin"

# The installed programs, outside the source tree and with no
# XAPPLRESDIR: a demo survey written by the installed quorvin-mkfile and
# opened from the command line by the installed viewer.
cd "$work"
env -u XAPPLRESDIR quorvin-mkfile -t talven -s 1024 -n 2048 -w 200 -r 11 -o survey.talven >/dev/null
exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x8 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&3 || fail "Xvfb did not start"
export DISPLAY=":$number"
env -u XAPPLRESDIR quorvin -type talven survey.talven >"$work/viewer.log" 2>&1 &
viewer=$!

# Poll, with a deadline, for the main window titled with the file type
# the command line chose, and for the first screen drawn in it: a grey
# waterfall shows dozens of grey levels where an empty window has a few.
deadline=$((SECONDS + 60))
window=""
greys=0
while [ $SECONDS -lt $deadline ]; do
  kill -0 "$viewer" 2>/dev/null || { cat "$work/viewer.log" >&2; fail "the installed viewer exited"; }
  window=$(xdotool search --onlyvisible --name '^Quorvin sonar viewer: TALVEN$' 2>/dev/null | head -n 1 || true)
  if [ -n "$window" ]; then
    greys=$(xwd -silent -id "$window" | xwdtopnm 2>/dev/null | ppmhist -noheader | wc -l)
    [ "$greys" -ge 32 ] && break
  fi
  sleep 0.2
done
[ -n "$window" ] || fail "no main window titled 'Quorvin sonar viewer: TALVEN' appeared"
[ "$greys" -ge 32 ] || fail "the survey's first screen was not drawn ($greys colours in the window)"
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || fail "the main window is not viewable"
# The labels came from the installed app-defaults file (or the copy
# compiled in): no warning about a missing resource file.
if grep -qi "app-defaults\|cannot" "$work/viewer.log"; then cat "$work/viewer.log" >&2; fail "the viewer complained"; fi
echo "The installed viewer shows survey.talven ($greys colours)"
kill "$viewer"; wait "$viewer" 2>/dev/null || true
viewer=""

echo "Removing and purging quorvin"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get remove -y -qq quorvin >/dev/null
# After remove, only the conffile may stay; after purge, nothing.
for f in "${files[@]}"; do
  [ "$f" = /etc/X11/app-defaults/Quorvin ] && continue
  [ ! -e "$f" ] || fail "$f is left after apt-get remove"
done
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get purge -y -qq quorvin >/dev/null
installed=0
for f in "${files[@]}"; do
  [ ! -e "$f" ] || fail "$f is left after apt-get purge"
done
dpkg-query -W -f='${Status}' quorvin 2>/dev/null | grep -q 'installed' && fail "quorvin is still known to dpkg as installed"
echo "Package test passed: $deb installs, runs and is removed cleanly"
