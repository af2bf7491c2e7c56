#!/bin/bash
# The cost of a short vex run against gzip -d (bash 5 for its clock): `vex t` of a one-file archive of a few bytes,
# and `vex x -y -std` of one one-file archive per file of a directory (default: the shared
# corpus) against `gzip -dc` of each file gzipped, summed over the files. Each command runs
# ROUNDS times (default 21); the median of each is taken.
#   bench/startup.sh [directory] [vex binary] [rounds]
set -e
src=${1:-$(dirname "$0")/../../shared/corpus}
vex=${2:-$(dirname "$0")/../build/vex}
rounds=${3:-21}
src=$(cd "$src" && pwd)
vex=$(cd "$(dirname "$vex")" && pwd)/$(basename "$vex")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/a" "$work/g" "$work/x" "$work/s"

# The median wall time in microseconds of ROUNDS runs of a command, its output to OUT
# (default: discarded), the file REMOVE (if set) removed before each run. The clock is
# bash's own, so that no other program runs inside the time taken.
median_us() {
    : > "$work/times"
    for ((i = 0; i < rounds; i++)); do
        [ -n "$REMOVE" ] && rm -f "$REMOVE"
        t0=${EPOCHREALTIME/[.,]/}
        "$@" > "${OUT:-/dev/null}" 2>/dev/null
        t1=${EPOCHREALTIME/[.,]/}
        echo $((t1 - t0)) >> "$work/times"
    done
    sort -n "$work/times" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

echo hello > "$work/s/tiny.txt"
(cd "$work/s" && "$vex" a -y -std "$work/a/tiny" tiny.txt > /dev/null)
gzip -c "$work/s/tiny.txt" > "$work/g/tiny.gz"
REMOVE=
printf "%-24s %10s %10s\n" "small job" "vex us" "gzip us"
printf "%-24s %10s %10s\n" "t of a one-file archive" "$(median_us "$vex" t -std "$work/a/tiny.VEX")" \
    "$(median_us gzip -dc "$work/g/tiny.gz")"

printf "\n%-24s %10s %10s\n" "file" "vex x us" "gzip -d us"
vt=0
gt=0
for f in "$src"/*; do
    [ -f "$f" ] || continue
    n=$(basename "$f")
    [ "$n" = MANIFEST.txt ] && continue
    (cd "$src" && "$vex" a -y -std "$work/a/$n.VEX" "$n" > /dev/null)
    gzip -c "$f" > "$work/g/$n.gz"
    cd "$work/x"
    REMOVE="$work/x/$n"
    v=$(median_us "$vex" x -y -std "$work/a/$n.VEX")
    REMOVE=
    g=$(OUT="$work/x/gz.out" median_us gzip -dc "$work/g/$n.gz")
    cd - > /dev/null
    printf "%-24s %10s %10s\n" "$n" "$v" "$g"
    vt=$((vt + v))
    gt=$((gt + g))
done
awk -v v="$vt" -v g="$gt" 'BEGIN { printf "%-24s %10d %10d   gzip/vex %.2f\n", "sum", v, g, g / v }'
