#!/usr/bin/env bash
# The histogram window under a private Xvfb: drawing, a tooltip on hover, Print... from the
# right-click menu (directly, and through the print dialog), Copy to the clipboard and a resize. Starts its own server on a free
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
Xvfb -displayfd 5 -nolisten tcp -screen 0 1280x1024x24 5> "$out/display" 2> "$out/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$(head -1 "$out/display")" GDK_BACKEND=x11 NO_AT_BRIDGE=1 FONTCONFIG_FILE="$out/fonts.conf"
fail() { echo "FAILED: $*"; exit 1; }
pixel() { convert "$1" -format "%[hex:p{$2,$3}]" info: | cut -c1-6; }

# 1. scripted: drawing, Copy then the clipboard, a resize
cat > "$out/script" <<SCRIPT
wait-idle
screenshot $out/first.png
menu 1
clipboard-save $out/clip.png
resize 800 600
wait-idle
wait-idle
screenshot $out/resized.png
quit
SCRIPT
"$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print" \
  --script "$out/script" 2> "$out/scripted.log" || fail "scripted run: $(cat "$out/scripted.log")"
[ "$(identify -format %wx%h "$out/first.png")" = 640x480 ] || fail "first picture size"
[ "$(pixel "$out/first.png" 320 400)" = A0B4CD ] || fail "no bar at the centre: $(pixel "$out/first.png" 320 400)"
[ "$(identify -format %wx%h "$out/clip.png")" = 640x480 ] || fail "clipboard picture"
[ "$(pixel "$out/clip.png" 320 400)" = A0B4CD ] || fail "clipboard picture has no bar"
[ "$(identify -format %wx%h "$out/resized.png")" = 800x600 ] || fail "resize: $(identify -format %wx%h "$out/resized.png")"
[ "$(pixel "$out/resized.png" 400 500)" = A0B4CD ] || fail "resized picture has no bar"

# 2. real input: hover, right-click, Print...
"$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print" 2> "$out/live.log" &
pids+=($!)
wid=$(xdotool search --sync --onlyvisible --name '^weight$' | head -1)
sleep 0.5
import -window "$wid" "$out/before.png"
xdotool mousemove --window "$wid" 320 400 && sleep 0.5
import -window "$wid" "$out/hover.png"
[ "$(compare -metric AE "$out/before.png" "$out/hover.png" null: 2>&1 || true)" != 0 ] || fail "no tooltip on hover"
xdotool mousemove --window "$wid" 5 5 && sleep 0.5
import -window "$wid" "$out/away.png"
[ "$(compare -metric AE -fuzz 1% "$out/before.png" "$out/away.png" null: 2>&1 || true)" = 0 ] || fail "the tooltip stayed"
xdotool mousemove --window "$wid" 320 400 click 3 && sleep 0.5
xdotool key Down Down Return && sleep 1
pdf=$(ls "$out/print"/weight-*.pdf 2>/dev/null | head -1)
[ -n "$pdf" ] || fail "Print... wrote no PDF"
pdfinfo "$pdf" | grep -q "A4" || fail "not an A4 page"
pdftoppm -r 50 -png -singlefile "$pdf" "$out/page"
colours=$(convert "$out/page.png" -format %c histogram:info:)
case "$colours" in *"#A0B4CD"*) ;; *) fail "the printed page shows no bars" ;; esac
[ "$(pixel "$out/page.png" 400 560)" = FFFFFF ] || fail "the paper below the picture is not white"
kill "${pids[-1]}" 2>/dev/null || true

# 3. Print... with the print dialog: GTK's print-to-file printer is offered, writing the page
# into the print folder; its Print button prints
mkdir -p "$out/print-dialog"
"$qelhist" --list "$list" --size 640x480 --profile "$out/profile" --export-dir "$out/export" --print-dir "$out/print-dialog" \
  --print-dialog 2> "$out/dialog.log" &
pids+=($!)
wid=$(xdotool search --sync --onlyvisible --name '^weight$' | head -1)
sleep 0.5
xdotool mousemove --window "$wid" 320 400 click 3 && sleep 0.5
xdotool key Down Down Return
dialog=$(xdotool search --sync --onlyvisible --name '^Print$' | head -1)
sleep 1
import -window root "$out/print-dialog.png"
# the Print button, at the dialog's lower right corner (there is no window manager to focus it)
eval "$(xdotool getwindowgeometry --shell "$dialog")"
xdotool mousemove --window "$dialog" $((WIDTH - 45)) $((HEIGHT - 28)) click 1
for _ in $(seq 1 50); do ls "$out/print-dialog"/weight-*.pdf > /dev/null 2>&1 && break; sleep 0.1; done
sleep 0.5
pdf=$(ls "$out/print-dialog"/weight-*.pdf 2>/dev/null | head -1 || true)
[ -n "$pdf" ] || fail "the print dialog wrote no PDF: $(cat "$out/dialog.log")"
pdfinfo "$pdf" | grep -q "A4" || fail "the dialog's page is not A4"
pdftoppm -r 50 -png -singlefile "$pdf" "$out/dialog-page"
colours=$(convert "$out/dialog-page.png" -format %c histogram:info:)
case "$colours" in *"#A0B4CD"*) ;; *) fail "the page printed through the dialog shows no bars" ;; esac
echo "window tests passed"
