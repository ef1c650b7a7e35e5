#!/usr/bin/env bash
# qelhist without a display: its help and version, refused arguments, and scripted runs whose
# prints and exports fail (a refused export, a file-size limit standing in for a full disk).
#   qelhist_headless.sh QELHIST LIST VERSION_HEADER OUTDIR
set -uo pipefail
qelhist=$1 list=$2 version_header=$3 out=$4
rm -rf "$out" && mkdir -p "$out/export" "$out/print"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
# runs qelhist with the remaining arguments; sets rc, and the output in $out/stdout, $out/stderr
run() { "$qelhist" "$@" > "$out/stdout" 2> "$out/stderr"; rc=$?; }
# the writers' temporary files are dot files beside the target
no_temporaries() { [ -z "$(find "$1" -name '.*' -type f)" ]; }

# --help: every option with its description; --version: the system's version
run --help
[ $rc = 0 ] || fail "--help exits $rc"
for option in --list --data --var --lib --normal --lognormal --weibull --gamma --exponential --vscale --size --send \
              --profile --export-dir --print-dir --print-dialog --script --headless --timing --modules --help --version; do
  grep -Eq "^ +$option([ ,].*[a-z]{3,}|$)" "$out/stdout" || fail "--help does not describe $option"
done
version=$(sed -n 's/.*system_version = "\([^"]*\)".*/\1/p' "$version_header")
run --version
[ $rc = 0 ] && [ "$(cat "$out/stdout")" = "qelhist $version" ] || fail "--version: $rc $(cat "$out/stdout")"

# --size: digits only, each side from 1 to 16384, no wrap-around of a long number
for size in 4294967297x4294967297 4294967297x480 0x480 640x0 16385x480 -1x480 640x 640x480junk " 640x480" 64O0x480; do
  run --headless --list "$list" --size "$size"
  [ $rc = 2 ] && grep -q "16384" "$out/stderr" || fail "--size '$size' was taken ($rc): $(cat "$out/stderr")"
done
printf 'quit\n' > "$out/quit"
run --headless --list "$list" --size 16384x1 --script "$out/quit"
[ $rc = 0 ] || fail "--size 16384x1 refused: $(cat "$out/stderr")"

# an empty histogram list says so
for content in "" "  \n\n"; do
  printf "$content" > "$out/empty.slist"
  run --headless --list "$out/empty.slist"
  [ $rc = 2 ] && grep -q "empty.slist is empty" "$out/stderr" || fail "empty list: $rc $(cat "$out/stderr")"
done

# a refused export fails the scripted run, in a script and through --send
printf 'send _EXPORT_ "../outside.png" "FORMAT=PNG"\n' > "$out/refused"
run --headless --list "$list" --export-dir "$out/export" --script "$out/refused"
[ $rc = 1 ] && grep -q "outside the export folder" "$out/stderr" || fail "refused export in a script: $rc $(cat "$out/stderr")"
run --headless --list "$list" --export-dir "$out/export" --send '_EXPORT_ "x.png" "FORMAT=GIF"'
[ $rc = 1 ] && grep -q "GIF is not known" "$out/stderr" || fail "refused export through --send: $rc $(cat "$out/stderr")"

# an unknown method is named and said to be unknown, not answered with a host code
run --headless --list "$list" --send '_NOSUCH_ 1'
[ $rc = 1 ] && grep -q "_NOSUCH_ is not a method of the histogram window (unknown method)" "$out/stderr" &&
  ! grep -q -- "-2147450860" "$out/stderr" || fail "unknown method: $rc $(cat "$out/stderr")"
printf 'send _nosuch_\n' > "$out/nosuch"
run --headless --list "$list" --script "$out/nosuch"
[ $rc = 1 ] && grep -q "_nosuch_ is not a method" "$out/stderr" || fail "unknown method in a script: $rc $(cat "$out/stderr")"

# the window's messages keep the paths they name as written
mkdir -p "$out/export/real" "$out/export/sub" && ln -sfn real "$out/export/lnk"
run --headless --list "$list" --export-dir "$out/export" --send '_EXPORT_ "lnk/a.png" "FORMAT=PNG"'
[ $rc = 0 ] && grep -q "to lnk/a.png" "$out/stderr" || fail "the path's case changed: $rc $(cat "$out/stderr")"
run --headless --list "$list" --export-dir "$out/export" --send '_EXPORT_ "sub" "FORMAT=PNG"'
[ $rc = 1 ] && grep -q "sub exists and is not a regular file" "$out/stderr" || fail "the path's case changed: $rc $(cat "$out/stderr")"
rm -rf "$out/export/real" "$out/export/sub" "$out/export/lnk"

# Print... names the PDF it wrote
printf 'menu 2\nmessage\n' > "$out/print-script"
run --headless --list "$list" --print-dir "$out/print" --script "$out/print-script"
[ $rc = 0 ] && grep -q "$out/print/weight-0001.pdf" "$out/stdout" || fail "Print... does not say where: $(cat "$out/stdout" "$out/stderr")"
pdfinfo "$out/print/weight-0001.pdf" > /dev/null 2>&1 || fail "the printed page is not a whole PDF"

# Print... passes over a link at the next page's name, even one that points nowhere: the link
# stays, nothing is written where it points, and the page takes the next name
rm -rf "$out/print" && mkdir -p "$out/print"
ln -s "$out/nowhere.pdf" "$out/print/weight-0001.pdf"
run --headless --list "$list" --print-dir "$out/print" --script "$out/print-script"
[ $rc = 0 ] && [ -L "$out/print/weight-0001.pdf" ] && [ ! -e "$out/nowhere.pdf" ] && pdfinfo "$out/print/weight-0002.pdf" > /dev/null 2>&1 ||
  fail "Print... and a link at the page name: $rc $(ls -l "$out/print") $(cat "$out/stdout" "$out/stderr")"

# the printed picture (the shared preferences: scaled to fit) stands in the middle of the A4
# page within margins of 20 mm, as wide as the space between them (170 mm), not in a corner.
# At 50 dpi: the box of all that is not paper, "WxH+X+Y" and the page's size.
page_box() {
  pdftoppm -r 50 -png -singlefile "$1" "$out/page" &&
    convert "$out/page.png" -format '%@ %w %h' info: | tr 'x+' '  '
}
read -r w h x y pw ph <<< "$(page_box "$out/print/weight-0002.pdf")"
left=$x right=$((pw - x - w)) top=$y bottom=$((ph - y - h))
[ $((left - right)) -le 2 ] && [ $((right - left)) -le 2 ] && [ $((top - bottom)) -le 2 ] && [ $((bottom - top)) -le 2 ] &&
  [ "$left" -ge 38 ] && [ "$w" -ge 330 ] || fail "the printed picture is not centred and fitted: ${w}x${h}+${x}+${y} on ${pw}x${ph}"

# a variable the data set lacks is said in the user's terms, with the name meant, and no
# line of the step's own program is cited
printf 'lot,diameter\n1,25.01\n1,25.02\n' > "$out/parts.csv"
mkdir -p "$out/export"
run --headless --lib "t=$out" --data t.parts --var diamter --export-dir "$out/export"
[ $rc = 2 ] && grep -q -- "--var diamter: data set t.parts has no such variable; did you mean diameter?" "$out/stderr" &&
  ! grep -q "Line [0-9]" "$out/stderr" || fail "unknown --var: $rc $(cat "$out/stderr")"

# one observation, and twenty equal values: one bin, its bar drawn in the window and on the
# page; a statistic the data lack shows as "."
for case in "5 1 1 ." "5000 20 20 0"; do
  read -r value count n sd <<< "$case"
  printf '( ( DATA=(%s %s) NAME="X" NICEMIN=%s NICEMAX=%s NICEINC=1 VSCALE=2 NOBS=%s INSET=("N" %s "Std Dev" %s) ) )' \
    "$value" "$count" "$value" "$value" "$n" "$n" "$sd" > "$out/one.slist"
  rm -rf "$out/print" && mkdir -p "$out/print"
  printf 'screenshot one.png\nmenu 2\n' > "$out/one-script"
  run --headless --list "$out/one.slist" --export-dir "$out/export" --print-dir "$out/print" --script "$out/one-script"
  [ $rc = 0 ] || fail "one bin ($case): $rc $(cat "$out/stderr")"
  [ "$(convert "$out/export/one.png" -format '%[hex:p{320,300}]' info: | cut -c1-6)" = A0B4CD ] || fail "one bin ($case): no bar in the window"
  pdftoppm -r 50 -png -singlefile "$out/print/one-0001.pdf" "$out/one-page"
  case "$(convert "$out/one-page.png" -format %c histogram:info:)" in *"#A0B4CD"*) ;; *) fail "one bin ($case): no bar on the page" ;; esac
done

# a file-size limit of 4,096 bytes: the page and the picture are refused with the file and
# the reason, non-zero; nothing half-written is left and the earlier files stay
rm -rf "$out/print" && mkdir -p "$out/print"
echo "earlier picture" > "$out/export/d.png"
printf 'menu 2\nsend _EXPORT_ "d.png" "FORMAT=PNG"\nsend _EXPORT_ "e.bmp" "FORMAT=BMP"\nsend _EXPORT_ "f.jpg" "FORMAT=JPEG"\n' > "$out/full"
(ulimit -f 4; exec "$qelhist" --headless --list "$list" --print-dir "$out/print" --export-dir "$out/export" --script "$out/full") \
  > "$out/stdout" 2> "$out/stderr"
rc=$?
[ $rc = 1 ] || fail "a run whose page and pictures were cut short exits $rc"
for file in "$out/print/weight-0001.pdf" "$out/export/d.png" "$out/export/e.bmp" "$out/export/f.jpg"; do
  grep -q "ERROR: cannot write $file: File too large" "$out/stderr" || fail "no error naming $file: $(cat "$out/stderr")"
done
[ ! -e "$out/print/weight-0001.pdf" ] && [ ! -e "$out/export/e.bmp" ] && [ ! -e "$out/export/f.jpg" ] || fail "a file cut short was put in place"
[ "$(cat "$out/export/d.png")" = "earlier picture" ] || fail "the earlier picture was not kept"
no_temporaries "$out" || fail "temporary files left: $(find "$out" -name '.*' -type f)"
grep -q "sent to the printer\|was printed" "$out/stderr" && fail "a page cut short was reported as printed"

# screenshot and clipboard-save write as _EXPORT_ does: into the export folder only, never
# through a link planted under the name, and no file at all when there is nothing to save
rm -rf "$out/links" && mkdir -p "$out/links/export/sub" "$out/links/target"
echo "target" > "$out/links/target/shot.png"
echo "target" > "$out/links/target/clip.png"
ln -s "$out/links/target/shot.png" "$out/links/export/shot_link.png"
ln -s "$out/links/target/clip.png" "$out/links/export/clip_link.png"
ln -s "$out/links/target" "$out/links/export/sub/away"
printf '%s\n' "screenshot shot_link.png" "clipboard-save clip_link.png" "screenshot ../../outside.png" \
  "screenshot $out/links/absolute.png" "screenshot sub/away/through.png" "clipboard-save empty.png" "screenshot inside.png" \
  "screenshot sub/inside.png" > "$out/links/script"
run --headless --list "$list" --export-dir "$out/links/export" --script "$out/links/script"
[ $rc = 1 ] || fail "refused screenshots exit $rc"
[ "$(cat "$out/links/target/shot.png")" = target ] && [ "$(cat "$out/links/target/clip.png")" = target ] ||
  fail "a screenshot or clipboard-save wrote through a link"
[ -L "$out/links/export/shot_link.png" ] && [ -L "$out/links/export/clip_link.png" ] || fail "a planted link was replaced"
[ ! -e "$out/outside.png" ] && [ ! -e "$out/links/absolute.png" ] && [ ! -e "$out/links/target/through.png" ] ||
  fail "a screenshot was written outside the export folder"
[ ! -e "$out/links/export/empty.png" ] || fail "clipboard-save with nothing on the clipboard made a file"
grep -q "shot_link.png is a symbolic link" "$out/stderr" && grep -q "outside.png is outside the export folder" "$out/stderr" &&
  grep -q "nothing on the clipboard" "$out/stderr" || fail "refusals not said: $(cat "$out/stderr")"
for made in inside.png sub/inside.png; do
  [ "$(head -c 8 "$out/links/export/$made" | od -An -tx1 | tr -d ' ')" = 89504e470d0a1a0a ] || fail "screenshot $made is no PNG"
done
no_temporaries "$out/links" || fail "temporary files left: $(find "$out/links" -name '.*' -type f)"

[ $failures = 0 ] && echo "qelhist headless tests passed"
exit $((failures > 0))
