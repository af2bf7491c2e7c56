#!/bin/sh
# Packs a directory (default: the shared corpus) with vex at levels 1, 3 and 5, solid and
# not (not solid: on one thread and on THREADS threads), and with gzip -6, gzip -9 and
# zstd -3 (where installed) in the same run; prints ratio, packing and unpacking MB/s and
# peak memory of each.
#   bench/compare.sh [directory] [vex binary] [threads, default: the processors online]
set -e
src=${1:-$(dirname "$0")/../../shared/corpus}
vex=${2:-$(dirname "$0")/../build/vex}
threads=${3:-$(getconf _NPROCESSORS_ONLN)}
src=$(cd "$src" && pwd)
vex=$(cd "$(dirname "$vex")" && pwd)/$(basename "$vex")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
total=$(find "$src" -maxdepth 1 -type f -exec cat {} + | wc -c)

# Runs a command, prints "seconds peak_kb".
measure() {
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>&1
    cat "$work/time"
}

row() {
    # name packed_bytes pack_s pack_kb unpack_s unpack_kb
    awk -v n="$1" -v p="$2" -v t="$total" -v ps="$3" -v pk="$4" -v us="$5" -v uk="$6" 'BEGIN {
        mbp = ps > 0 ? t / 1e6 / ps : 0; mbu = us > 0 ? t / 1e6 / us : 0;
        printf "%-16s %7.2f%% %10.1f %10.1f %10d %10d\n", n, 100 * p / t, mbp, mbu, pk, uk }'
}

printf "%-16s %8s %10s %10s %10s %10s\n" "packer" "ratio" "pack MB/s" "unp MB/s" "pack KB" "unp KB"
for level in 1 3 5; do
    for run in "1" "$threads" "-s"; do
        rm -rf "$work/a" "$work/x"; mkdir -p "$work/a" "$work/x"
        if [ "$run" = "-s" ]; then solid=-s; n=1; name="vex -m$level -s"; else solid=; n=$run; name="vex -m$level ${n}t"; fi
        set -- $(cd "$src" && VEX_THREADS=$n measure "$vex" a -m$level $solid -std "$work/a/B" '*.*')
        ps=$1; pk=$2
        set -- $(cd "$work/x" && measure "$vex" x -std "$work/a/B.VEX")
        row "$name" "$(wc -c < "$work/a/B.VEX")" "$ps" "$pk" "$1" "$2"
    done
done
for tool in "gzip -6" "gzip -9" "zstd -3"; do
    command -v "${tool%% *}" >/dev/null 2>&1 || continue
    rm -f "$work/all" "$work/all.z"
    find "$src" -maxdepth 1 -type f -exec cat {} + > "$work/all"
    set -- $(measure sh -c "$tool -c '$work/all' > '$work/all.z'")
    ps=$1; pk=$2
    un=$(echo "$tool" | cut -d' ' -f1)
    set -- $(measure sh -c "$un -dc '$work/all.z' > /dev/null")
    row "$tool" "$(wc -c < "$work/all.z")" "$ps" "$pk" "$1" "$2"
done
