#!/usr/bin/env bash
# The histogram window under a private Xvfb: drawing, a tooltip on hover, Print... from the
# right-click menu (directly, and through the print dialog), Copy to the clipboard and a resize,
# a scripted right click, the work folder on SIGTERM, SIGINT and SIGHUP, a page cut short by a
# file-size limit, and a box dropped over the plot's edge. Starts its own server on a free
# display and kills it (and only what it started) by pid at the end.
#   window_xvfb.sh QELHIST LIST OUTDIR
set -euo pipefail
qelhist=$1 list=$2 out=$3
rm -rf "$out" && mkdir -p "$out/export" "$out/print" "$out/profile" "$out/fc"
cat > "$out/fonts.conf" <<CONF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig><dir>/usr/share/fonts/truetype/dejavu</dir><cachedir>$out/fc</cachedir></fontconfig>
CONF
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT
# -noreset: without it the server starts over whenever its last client leaves, and a window
# started in that moment finds no display
Xvfb -displayfd 5 -noreset -nolisten tcp -screen 0 1280x1024x24 5> "$out/display" 2> "$out/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$out/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1 FONTCONFIG_FILE="$out/fonts.conf"
fail() { echo "FAILED: $*"; exit 1; }
# The server answers a client (checked before each window starts)
server_answers() { timeout 10 xdotool getdisplaygeometry > /dev/null 2>&1; }
# Polls for a visible window by name. xdotool's own --sync is not used: a search that meets a
# window being destroyed (a closed menu, a process being stopped) ends with an X error, and
# under a loaded machine the window may take many seconds to appear.
find_window() {
  local id
  for _ in $(seq 1 600); do
    id=$(timeout 10 xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Opens the right-click menu over the bars and picks its third entry, Print...; checks with
# CHECK (a command) that it took effect, and tries again when the menu had not yet shown up
# when the keys came (a slow start under the sanitizers).
print_from_menu() {
  local wid=$1 check=$2
  for _ in 1 2 3 4 5; do
    timeout 10 xdotool mousemove --window "$wid" 320 400 click 3 || true
    sleep 1
    timeout 10 xdotool key Down Down Return || true
    for _ in $(seq 1 100); do "$check" && return 0; sleep 0.2; done
    timeout 10 xdotool key Escape || true
  done
  return 1
}
# Runs CMD... every 0.2 s until it succeeds or SECONDS have passed
until_true() {
  local n=$(( $1 * 5 )); shift
  for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.2; done
  return 1
}
differs() { [ "$(compare -metric AE "$1" "$2" null: 2>&1 || true)" != 0 ]; }
same() { [ "$(compare -metric AE -fuzz 1% "$1" "$2" null: 2>&1 || true)" = 0 ]; }
# The window's picture now (a window of a slow process may not answer at once)
grab() { timeout 20 import -window "$1" "$2" 2>/dev/null; }
# A first PDF in folder $1 that is whole (pdfinfo reads it)
whole_pdf() { local f; f=$(ls "$1"/weight-*.pdf 2>/dev/null | head -1) && [ -n "$f" ] && pdfinfo "$f" > /dev/null 2>&1; }
# Stops the live window and waits until it is gone, so that the next search meets none of
# its windows half destroyed
stop_last() { kill "${pids[-1]}" 2>/dev/null || true; wait "${pids[-1]}" 2>/dev/null || true; }
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

# 1. scripted: drawing, Copy then the clipboard, a resize
cat > "$out/script" <<SCRIPT
wait-idle
screenshot first.png
menu 1
clipboard-save clip.png
resize 800 600
wait-idle
wait-idle
screenshot resized.png
quit
SCRIPT
until_true 30 server_answers || fail "the X server does not answer"
timeout 200 "$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print" \
  --script "$out/script" 2> "$out/scripted.log" || fail "scripted run: $(cat "$out/scripted.log")"
[ "$(identify -format %wx%h "$out/export/first.png")" = 640x480 ] || fail "first picture size"
[ "$(pixel "$out/export/first.png" 320 400)" = A0B4CD ] || fail "no bar at the centre: $(pixel "$out/export/first.png" 320 400)"
[ "$(identify -format %wx%h "$out/export/clip.png")" = 640x480 ] || fail "clipboard picture"
[ "$(pixel "$out/export/clip.png" 320 400)" = A0B4CD ] || fail "clipboard picture has no bar"
[ "$(identify -format %wx%h "$out/export/resized.png")" = 800x600 ] || fail "resize: $(identify -format %wx%h "$out/export/resized.png")"
[ "$(pixel "$out/export/resized.png" 400 500)" = A0B4CD ] || fail "resized picture has no bar"

# 2. real input: hover, right-click, Print...
until_true 30 server_answers || fail "the X server does not answer"
"$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print" 2> "$out/live.log" &
pids+=($!)
wid=$(find_window '^weight$') || fail "the window did not show"
sleep 1
until_true 30 grab "$wid" "$out/before.png" || fail "the window cannot be grabbed"
timeout 10 xdotool mousemove --window "$wid" 320 400
hovered() { grab "$wid" "$out/hover.png" && differs "$out/before.png" "$out/hover.png"; }
until_true 30 hovered || fail "no tooltip on hover"
timeout 10 xdotool mousemove --window "$wid" 5 5
gone() { grab "$wid" "$out/away.png" && same "$out/before.png" "$out/away.png"; }
until_true 30 gone || fail "the tooltip stayed"
printed() { whole_pdf "$out/print"; }
print_from_menu "$wid" printed || fail "Print... wrote no PDF"
pdf=$(ls "$out/print"/weight-*.pdf 2>/dev/null | head -1)
pdfinfo "$pdf" | grep -q "A4" || fail "not an A4 page"
pdftoppm -r 50 -png -singlefile "$pdf" "$out/page"
colours=$(convert "$out/page.png" -format %c histogram:info:)
case "$colours" in *"#A0B4CD"*) ;; *) fail "the printed page shows no bars" ;; esac
[ "$(pixel "$out/page.png" 400 560)" = FFFFFF ] || fail "the paper below the picture is not white"
stop_last

# 3. Print... with the print dialog: GTK's print-to-file printer is offered, writing the page
# into the print folder; its Print button prints. A link at the first page name, pointing
# nowhere, is passed over (the toolkit would write through it) and left as it is.
mkdir -p "$out/print-dialog"
ln -s "$out/nowhere.pdf" "$out/print-dialog/weight-0001.pdf"
until_true 30 server_answers || fail "the X server does not answer"
"$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print-dialog" \
  --print-dialog 2> "$out/dialog.log" &
pids+=($!)
wid=$(find_window '^weight$') || fail "the window did not show"
sleep 1
dialog_shown() { timeout 10 xdotool search --onlyvisible --name '^Print$' > /dev/null 2>&1; }
print_from_menu "$wid" dialog_shown || fail "Print... opened no dialog: $(cat "$out/dialog.log")"
dialog=$(find_window '^Print$') || fail "the print dialog went away"
sleep 2
timeout 20 import -window root "$out/print-dialog.png" || true
# the Print button, at the dialog's lower right corner (there is no window manager to focus it);
# clicked again if the dialog was not yet ready to take the first click
eval "$(timeout 10 xdotool getwindowgeometry --shell "$dialog")"
dialog_printed() { pdfinfo "$out/print-dialog/weight-0002.pdf" > /dev/null 2>&1; }
for _ in 1 2 3; do
  timeout 10 xdotool mousemove --window "$dialog" $((WIDTH - 45)) $((HEIGHT - 28)) click 1 || true
  until_true 20 dialog_printed && break
done
dialog_printed || fail "the print dialog wrote no PDF: $(cat "$out/dialog.log")"
[ -L "$out/print-dialog/weight-0001.pdf" ] && [ ! -e "$out/nowhere.pdf" ] || fail "the print dialog's page went through a link"
pdf="$out/print-dialog/weight-0002.pdf"
pdfinfo "$pdf" | grep -q "A4" || fail "the dialog's page is not A4"
pdftoppm -r 50 -png -singlefile "$pdf" "$out/dialog-page"
colours=$(convert "$out/dialog-page.png" -format %c histogram:info:)
case "$colours" in *"#A0B4CD"*) ;; *) fail "the page printed through the dialog shows no bars" ;; esac
stop_last

# 4. a scripted right click opens the menu (two windows of the class are on show: the frame and the
# menu); Escape closes it and the script goes on to its end
printf 'wait-idle\nrclick\nquit\n' > "$out/rclick"
until_true 30 server_answers || fail "the X server does not answer"
timeout 120 "$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --script "$out/rclick" 2> "$out/rclick.log" &
pids+=($!)
menu_shown() { [ "$(timeout 10 xdotool search --onlyvisible --class qelhist 2>/dev/null | wc -l)" -ge 2 ]; }
until_true 60 menu_shown || fail "the scripted right click showed no menu: $(cat "$out/rclick.log")"
timeout 20 import -window root "$out/rclick.png" || true
timeout 10 xdotool key Escape || true
wait "${pids[-1]}" || fail "the run with a scripted right click did not end well ($?): $(cat "$out/rclick.log")"
grep -q "Gtk-" "$out/rclick.log" && fail "GTK complained: $(cat "$out/rclick.log")"

# 5. the usual signals remove the window's work folder (in TMPDIR) and end the process by
# the signal
for signal in TERM INT HUP; do
  rm -rf "$out/tmp-$signal" && mkdir -p "$out/tmp-$signal"
  until_true 30 server_answers || fail "the X server does not answer"
  TMPDIR="$out/tmp-$signal" "$qelhist" --list "$list" --size 640x480 --profile "$out/profile" 2> "$out/signal.log" &
  pids+=($!)
  find_window '^weight$' > /dev/null || fail "the window did not show"
  [ -n "$(ls "$out/tmp-$signal")" ] || fail "no work folder in TMPDIR"
  kill -s "$signal" "${pids[-1]}"
  status=0
  wait "${pids[-1]}" || status=$?
  [ "$status" -gt 128 ] || fail "SIG$signal: the exit status $status does not tell the signal"
  [ -z "$(ls -A "$out/tmp-$signal")" ] || fail "SIG$signal left $(ls -A "$out/tmp-$signal")"
done

# 6. a page cut short by a file-size limit (GTK's print operation writes it): refused with the
# file and the reason, non-zero, nothing left in the print folder
rm -rf "$out/print-full" && mkdir -p "$out/print-full"
printf 'wait-idle\nmenu 2\nquit\n' > "$out/print-script"
until_true 30 server_answers || fail "the X server does not answer"
status=0
(ulimit -f 4; exec timeout 120 "$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --print-dir "$out/print-full" \
  --script "$out/print-script") 2> "$out/print-full.log" || status=$?
[ "$status" = 1 ] || fail "a page cut short exits $status: $(cat "$out/print-full.log")"
grep -q "ERROR: cannot write $out/print-full/weight-0001.pdf: " "$out/print-full.log" || fail "no error naming the page: $(cat "$out/print-full.log")"
[ -z "$(ls -A "$out/print-full")" ] || fail "the print folder holds $(ls -A "$out/print-full")"
# 7. values near 1e-6 with a normal curve: the bars, the curve and the box's digits are drawn;
# the box dragged to the left of the plot stands at the same place in an export twice the size
# (in window pixels it stood half as far in, and above the point probed here)
mkdir -p "$out/tiny-profile"
printf '( ( DATA=(2.625e-06 1 2.875e-06 2 3.125e-06 4 3.375e-06 1) NAME="X" NICEMIN=2.625e-06 NICEMAX=3.375e-06 NICEINC=2.5e-07 VSCALE=2 NOBS=8 INSET=("N" 8 "Mean" 3.00125e-06 "Std Dev" 2.41094972e-07) CURVES=( (TYPE=0 MU=3.00125e-06 SIGMA=2.41094972e-07 FILL=0 DISPLAY=1) ) ) )' \
  > "$out/tiny.slist"
printf '( "Export Options"=( _SCALE_=3 _VX_=-1280 _VY_=-960 _FIXED_=0 ) )' > "$out/tiny-profile/profile.umxpref.slist"
printf 'wait-idle\ndrag 500 30 150 60\nwait-idle\nscreenshot tiny.png\nsend _EXPORT_ "tiny-big.png" "FORMAT=PNG"\nquit\n' > "$out/tiny-script"
until_true 30 server_answers || fail "the X server does not answer"
timeout 200 "$qelhist" --list "$out/tiny.slist" --size 640x480 --profile "$out/tiny-profile" --export-dir "$out/export" \
  --script "$out/tiny-script" 2> "$out/tiny.log" || fail "values near 1e-6: $(cat "$out/tiny.log")"
[ "$(pixel "$out/export/tiny.png" 407 300)" = A0B4CD ] || fail "values near 1e-6: no bar where the tallest stands"
[ "$(pixel "$out/export/tiny.png" 124 110)" = FFFFFF ] || fail "values near 1e-6: the dragged box is not where it was dropped"
[ "$(identify -format %wx%h "$out/export/tiny-big.png")" = 1280x960 ] || fail "the export twice the size"
[ "$(pixel "$out/export/tiny-big.png" 250 220)" = FFFFFF ] || fail "the dragged box does not keep its place in the export"
[ "$(pixel "$out/export/tiny-big.png" 815 600)" = A0B4CD ] || fail "the export twice the size has no bar"
# 8. the box dropped over the plot's right edge stands whole inside the plot in the window, as in
# an export (its left part over the last bar, where the plot showed when it was cut at the edge)
mkdir -p "$out/edge-profile"
printf 'wait-idle\ndrag 560 20 620 300\nwait-idle\nscreenshot edge.png\nsend _EXPORT_ "edge-export.png" "FORMAT=PNG"\nquit\n' > "$out/edge-script"
until_true 30 server_answers || fail "the X server does not answer"
timeout 200 "$qelhist" --list "$list" --size 640x480 --profile "$out/edge-profile" --export-dir "$out/export" \
  --script "$out/edge-script" 2> "$out/edge.log" || fail "a box dropped over the edge: $(cat "$out/edge.log")"
[ "$(pixel "$out/export/edge.png" 558 330)" = FFFFFF ] || fail "the box dropped over the plot's edge is cut in the window"
[ "$(pixel "$out/export/edge-export.png" 558 330)" = FFFFFF ] || fail "the box dropped over the plot's edge is not whole in the export"
echo "window tests passed"
