#!/bin/bash
# Plots of many points and the table step on many distinct values, beside R in the same
# run: wall time and peak resident size of each process (/usr/bin/time -v), under a
# memory limit of 8 GB.
#   bench/many_points.sh BUILD_BIN_DIR N [N ...]      e.g. bench/many_points.sh build/bin 1000000 10000000
# Per N: a normal Q-Q plot to PNG (device graphics), to the recording device, and as a
# statistical graph (PNG file and SVG in the HTML report), a probability plot to PNG and
# as a statistical graph, and the table step; R: qqnorm() + qqline() into png()
# (bench/qq_reference.R) and the step's statistics with data.table (bench/step_reference.R
# single). Ratios are ours over R's.
set -u
bin=$(cd "$1" && pwd); shift
here=$(cd "$(dirname "$0")" && pwd)
work=${TMPDIR:-/tmp}/qel_many_points_$$
mkdir -p "$work/data"
trap 'rm -rf "$work"' EXIT
measure() {  # LABEL COMMAND...: prints "LABEL seconds MB"
    local label=$1; shift
    prlimit --as=8000000000 /usr/bin/time -v "$@" > /dev/null 2> "$work/time.txt"
    local rc=$?
    local wall rss
    wall=$(awk '/Elapsed/ {n = split($NF, t, ":"); s = 0; for (i = 1; i <= n; ++i) s = s * 60 + t[i]; print s}' "$work/time.txt")
    rss=$(awk '/Maximum resident/ {printf "%.0f", $NF / 1024}' "$work/time.txt")
    [ $rc -eq 0 ] || wall="failed($rc)"
    echo "$label $wall $rss"
}
run_qel() {  # NAME PROGRAM-BODY ARGS...
    local name=$1 body=$2; shift 2
    printf "libname b '%s';\n%s\n" "$work/data" "$body" > "$work/$name.qel"
    rm -rf "$work/out"; mkdir -p "$work/out"
    measure "$name" "$bin/qel" --gpath "$work/out/g" --listing "$work/out/l.lst" --log "$work/out/log.txt" "$@" "$work/$name.qel"
}
for n in "$@"; do
    Rscript -e "set.seed(7); data.table::fwrite(data.frame(x = rnorm($n, 10, 1)), '$work/data/x$n.csv')"
    qq="proc capability data=b.x$n noprint; var x; qqplot x / normal(mu=est sigma=est); run;"
    prob="proc capability data=b.x$n noprint; var x; probplot x / normal(mu=est sigma=est) pctlorder=0.00001 0.01 1 50 99 99.99 99.99999; run;"
    table="proc capability data=b.x$n; var x; spec lsl=7 target=10 usl=13; run;"
    {
        measure r_qq Rscript "$here/qq_reference.R" "$work/data/x$n.csv" "$work/r.png"
        run_qel qq_png "$qq" --graphics device --device png
        run_qel qq_record "$qq" --test-devices --graphics device --device testhw
        run_qel qq_stat "$qq" --graphics stat --html "$work/out/r.html"
        run_qel prob_png "$prob" --graphics device --device png
        run_qel prob_stat "$prob" --graphics stat --html "$work/out/r.html"
        measure r_table Rscript "$here/step_reference.R" "$work/data/x$n.csv" single
        run_qel table "$table" --graphics none
    } > "$work/rows.txt"
    awk -v n="$n" '
        $1 == "r_qq" { rq = $2 } $1 == "r_table" { rt = $2 }
        { name[NR] = $1; t[NR] = $2; m[NR] = $3 }
        END {
            printf "%-10s %-10s %10s %8s %8s\n", "N", "job", "seconds", "MB", "ratio"
            for (i = 1; i <= NR; ++i) {
                peer = name[i] ~ /^table|^r_table/ ? rt : rq
                ratio = (t[i] ~ /^[0-9.]+$/ && peer > 0) ? sprintf("%.3f", t[i] / peer) : "-"
                printf "%-10s %-10s %10s %8s %8s\n", n, name[i], t[i], m[i], ratio
            }
        }' "$work/rows.txt"
done
