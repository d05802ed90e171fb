#!/usr/bin/env bash
# Makes the README's pictures (docs/quorvin-*.png) again from the demo
# survey: the viewer built from this tree runs on a private 8-bit Xvfb in a
# scratch folder holding the demo TALVEN survey, is driven with xdotool as a
# person drives it (menus from the keyboard, buttons on the display), and
# each window is dumped with xwd and turned into a PNG by netpbm. The
# survey is opened by its bare name, so the pictures show no path of the
# machine. Every step waits for what it needs by polling, with a deadline.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" quorvin quorvin-mkfile
viewer="$top/build/quorvin"
mkfile="$top/build/tools/mkfile/quorvin-mkfile"
out="$top/docs"
export XAPPLRESDIR="$top/resources/"

work=$(mktemp -d)
xvfb=""
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "make-pictures: $*" >&2; for w in $(xdotool search --onlyvisible --maxdepth 1 --name "" 2>/dev/null); do xwininfo -id $w | grep -E "xwininfo|Override|geometry|Map State" >&2; done; [ -n "${DISPLAY:-}" ] && xwd -silent -root 2>/dev/null | xwdtopnm 2>/dev/null | pnmtopng >"$top/build/make-pictures-failed.png" 2>/dev/null; exit 1; }

exec 3< <(exec Xvfb -displayfd 1 -screen 0 1280x1024x8 -nolisten tcp 2>/dev/null)
xvfb=$!
read -r -t 30 number <&3 || fail "Xvfb did not start"
export DISPLAY=":$number"

# The demo TALVEN survey, as scripts/run-viewer.sh writes it.
cd "$work"
"$mkfile" -t talven -s 1024 -n 4096 -w 200 -r 11 -o survey.talven >/dev/null

# --- waiting and looking ---------------------------------------------------

# Polls the command until it succeeds; fails naming `what` after 30 s.
wait_for() {
  local what=$1; shift
  local deadline=$((SECONDS + 30))
  until "$@"; do
    [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && fail "the viewer ended while waiting for $what"
    [ $SECONDS -lt $deadline ] || fail "no $what after 30 s"
    sleep 0.1
  done
}
# The mapped top-level window of exactly this title ("" when none).
window() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1 || true; }
has_window() { [ -n "$(window "$1")" ]; }
no_window() { [ -z "$(window "$1")" ]; }
# Posted menu panes: mapped override-redirect windows straight under the
# root, on the screen (other clients may keep one off it, at -100,-100).
menu_count() {
  local n=0 w info
  for w in $(xdotool search --onlyvisible --maxdepth 1 --name '' 2>/dev/null); do
    info=$(xwininfo -id "$w" 2>/dev/null) || continue
    grep -q 'Override Redirect State: yes' <<<"$info" || continue
    grep -q 'Absolute upper-left X: *-' <<<"$info" && continue
    n=$((n + 1))
  done
  echo "$n"
}
# X, Y, WIDTH, HEIGHT of a window, on the screen.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
# The 512 x 512 display inside the main window: sets DX, DY.
display_area() {
  local line
  line=$(xwininfo -tree -id "$(window 'Quorvin sonar viewer: TALVEN')" | grep -m1 ' 512x512+') ||
    fail "no 512 x 512 display in the main window"
  DX=$(echo "$line" | sed -E 's/.* 512x512\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1/')
  DY=$(echo "$line" | sed -E 's/.* 512x512\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\2/')
}
dump() { xwd -silent -id "$1" | xwdtopnm 2>/dev/null; }
# Waits until two dumps of the window in a row are the same (the program
# has drawn what it was asked to), then writes the last as PNM to $2.
steady() {
  local w=$1 file=$2 previous="$work/previous.pnm"
  dump "$w" >"$previous"
  local deadline=$((SECONDS + 30))
  while :; do
    sleep 0.3
    dump "$w" >"$file"
    cmp -s "$file" "$previous" && return 0
    cp "$file" "$previous"
    [ $SECONDS -lt $deadline ] || fail "window $w kept changing"
  done
}
png() { pnmtopng -compression 9 "$1" >"$2"; echo "wrote ${2#$top/}"; }

# --- input ------------------------------------------------------------------

main_title='Quorvin sonar viewer: TALVEN'
# The pointer onto an empty stretch of a window's menu bar (the toolkit
# gives the keyboard to the window under the pointer), then Alt+letter,
# again until a menu pane is posted.
open_menu() {
  local title=$1 letter=$2 w
  for _ in 1 2 3 4; do
    w=$(window "$title"); [ -n "$w" ] || fail "no window $title"
    geometry "$w"
    xdotool mousemove $((X + WIDTH + 40)) $((Y + HEIGHT / 2)) mousemove $((X + WIDTH * 3 / 5)) $((Y + 15))
    xdotool keydown alt key "$letter" keyup alt
    local deadline=$((SECONDS + 5))
    while [ $SECONDS -lt $deadline ]; do
      [ "$(menu_count)" -gt 0 ] && return 0
      sleep 0.1
    done
  done
  fail "Alt+$letter posted no menu in $title"
}
menus_gone() { [ "$(menu_count)" -eq 0 ]; }
# A menu of `title`, keys walked in it, and the menus waited away.
menu() {
  local title=$1 letter=$2; shift 2
  open_menu "$title" "$letter"
  # Keys up to a Right that opens a cascade; the rest once its pane is up.
  local walk=() k
  while [ $# -gt 0 ]; do
    k=$1; shift; walk+=("$k")
    [ "$k" = Right ] && break
  done
  xdotool key --delay 60 "${walk[@]}"
  if [ "$k" = Right ]; then
    cascade_up() { [ "$(menu_count)" -ge 2 ]; }
    wait_for "cascade pane" cascade_up
  fi
  [ $# -eq 0 ] || xdotool key --delay 60 "$@"
  wait_for "menus to close" menus_gone
}

# --- the main window with both altitude traces ------------------------------

"$viewer" -type talven survey.talven >"$work/viewer.log" 2>&1 &
pid=$!
wait_for "main window" has_window "$main_title"
main=$(window "$main_title")
display_area
menu "$main_title" o Down Down Down Right Return
menu "$main_title" o Down Down Down Down Right Return
steady "$main" "$work/main.pnm"
png "$work/main.pnm" "$out/quorvin-talven.png"

# --- the zoom window, magnified ----------------------------------------------

# Image, Zoom; the window put beside the main one; a button-2 drag round a
# boulder and its shadow; Options, Magnify.
menu "$main_title" i Down Down Down Down Down Down Return
wait_for "zoom window" has_window "Quorvin zoom"
zoom=$(window "Quorvin zoom")
xdotool windowmove "$zoom" 540 0
xdotool mousemove $((DX + 40)) $((DY + 70)) mousedown 2 mousemove $((DX + 140)) $((DY + 140)) mouseup 2
zoom_grown() { geometry "$zoom"; [ "$HEIGHT" -gt 100 ]; }
wait_for "zoom image" zoom_grown
menu "Quorvin zoom" o Return
steady "$zoom" "$work/zoom.pnm"
png "$work/zoom.pnm" "$out/quorvin-zoom.png"

# --- the telemetry window of a ping --------------------------------------------

menu "$main_title" i Down Down Right t
wait_for "telemetry window" has_window "Quorvin telemetry"
telemetry=$(window "Quorvin telemetry")
geometry "$zoom"
xdotool windowmove "$telemetry" 540 $((Y + HEIGHT + 10))
steady "$telemetry" "$work/telemetry-empty.pnm"
xdotool mousemove $((DX + 330)) $((DY + 300)) click 3
# The first read-out of a survey with UTM positions asks for the central
# longitude of its zone; the one offered is taken.
wait_for "central longitude question" has_window "Quorvin: central longitude"
clon=$(window "Quorvin: central longitude")
geometry "$clon"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) key Return
wait_for "central longitude question to close" no_window "Quorvin: central longitude"
telemetry_filled() { ! cmp -s <(dump "$telemetry") "$work/telemetry-empty.pnm"; }
wait_for "telemetry read-out" telemetry_filled
steady "$telemetry" "$work/telemetry.pnm"
png "$work/telemetry.pnm" "$out/quorvin-telemetry.png"

# --- contrast: the display before and after Brighten, Equalize -------------------

display=$(xwininfo -tree -id "$main" | grep -m1 ' 512x512+' | awk '{print $1}')
steady "$display" "$work/before.pnm"
menu "$main_title" i Down Down Down Right e
display_changed() { ! cmp -s <(dump "$display") "$work/before.pnm"; }
wait_for "equalized display" display_changed
steady "$display" "$work/after.pnm"
# The same quarter of the display (starboard side, upper half) before and
# after, side by side with a white gap, in grey levels.
pamcut -left 0 -top 0 -width 256 -height 256 "$work/before.pnm" | ppmtopgm >"$work/before-part.pgm"
pamcut -left 0 -top 0 -width 256 -height 256 "$work/after.pnm" | ppmtopgm >"$work/after-part.pgm"
pnmcat -white -lr "$work/before-part.pgm" <(pgmmake 1 12 256) "$work/after-part.pgm" >"$work/contrast.pnm"
png "$work/contrast.pnm" "$out/quorvin-contrast.png"

# --- the roll-back question of an edit cut short ------------------------------

# A feature removed through the zoom window (Options, Remove Feature; a
# 5 x 4 median window replacing 3 samples; the column picked with button 1;
# the question answered), then the viewer ended.
menu "Quorvin zoom" o Down Down Down Return
wait_for "remove feature dialog" has_window "Quorvin: remove feature"
params=$(window "Quorvin: remove feature")
geometry "$params"
# Its three text fields, top to bottom: windows in its right-hand part of
# a field's height (centres "x y", one a line).
fields=$(xwininfo -tree -id "$params" |
  sed -nE 's/.* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+)$/\1 \2 \3 \4/p' |
  awk -v x0="$X" -v w0="$WIDTH" '$3 > x0 + w0 / 3 && $1 < w0 * 2 / 3 && $2 > 15 && $2 < 60 {
    print int($3 + $1 / 2), int($4 + $2 / 2) }' | sort -k2,2n -u)
[ "$(wc -l <<<"$fields")" -eq 3 ] || fail "the remove feature dialog has not three text fields: $fields"
typein() { xdotool mousemove $1 $2 click 1; shift 2; xdotool key --delay 60 "$@"; }
typein $(sed -n 1p <<<"$fields") 5
typein $(sed -n 2p <<<"$fields") 4
typein $(sed -n 3p <<<"$fields") End BackSpace 3 Return
wait_for "remove feature dialog to close" no_window "Quorvin: remove feature"
geometry "$zoom"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 2)) click 1
wait_for "removal question" has_window "Feature Removal"
question=$(window "Feature Removal")
geometry "$question"
xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT / 3)) key Return
journal_done() { [ -s survey.talven.undo ] && no_window "Feature Removal" && no_window "Quorvin: working"; }
wait_for "feature removal" journal_done
kill "$pid"; wait "$pid" 2>/dev/null || true; pid=""

# The journal's last record (the edit's commit) cut off, as a crash between
# the survey's writes and the commit leaves it: records are a 12-byte frame
# (magic, type, payload length), the payload and a 4-byte checksum.
perl -e '
  open(my $f, "+<", $ARGV[0]) or die "$ARGV[0]: $!";
  binmode $f; local $/; my $j = <$f>;
  my ($at, $last) = (8, 8);
  while ($at + 12 <= length $j) {
    my (undef, undef, $len) = unpack("V3", substr($j, $at, 12));
    $last = $at; $at += 12 + $len + 4;
  }
  truncate($f, $last) or die "truncate: $!";
' survey.talven.undo

"$viewer" -type talven survey.talven >"$work/viewer.log" 2>&1 &
pid=$!
wait_for "roll-back question" has_window "Quorvin: edit cut short"
rollback=$(window "Quorvin: edit cut short")
steady "$rollback" "$work/rollback.pnm"
png "$work/rollback.pnm" "$out/quorvin-rollback.png"
