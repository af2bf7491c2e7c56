#!/bin/sh
# gzip, zstd and xz pack each corpus as one tar stream (tar -cf - . | tool) and extract it
# with tool -dc | tar -xf -, as they pack a tree in practice: like vex, which packs the
# files into one archive, each reads the same files, writes one archive holding their names
# and data, and puts the files back on disk (one tool run per file would add a start-up per
# file and keep no names; the per-file table below shows that case on its own).
#
# Whole-process comparison of vex with gzip -6, gzip -9, zstd -3 and xz -6 (each only where
# installed), in one run:
#   - per corpus and per level: compression ratio, packing and extracting MB/s and the peak
#     memory of vex on 1 thread, on N threads and solid (-s), next to the other tools;
#   - per corpus: every file in a one-file archive, `vex x` of each, summed, against
#     `gzip -dc` (and zstd -dc, xz -dc) of each file packed alone;
#   - the start-up time of each tool: the mean of 200 runs on a tiny file.
# Every time is the best of 3 runs. Thread counts are pinned: zstd and xz get -T1 (and
# zstd -T<N> beside vex on N threads; xz -6 splits into 24 MiB blocks, too few to gain from
# threads on corpora of this size, so it runs on one thread only).
#
#   bench/compare.sh [corpus directory | +code ...]
#
# Without arguments: the shared corpus and the code corpus. `+code` is the code corpus:
# source code and executables of this machine (part of /usr/include, of Python's or Perl's
# library, ELF executables of /usr/bin and shared libraries of /usr/lib, each chosen by
# name in sorted order, about 30 MB in all), built once into $VEX_BENCH_CACHE (default
# ${XDG_CACHE_HOME:-~/.cache}/vex-bench); remove that directory to build it again.
# Environment: VEX_BIN (the vex binary; default build-release/vex, else build/vex),
# VEX_THREADS (N; default: the processors online), VEX_BENCH_LEVELS (default "1 2 3 4 5"),
# VEX_BENCH_STARTUP_RUNS (default 200), VEX_BENCH_NO_TIME=1 (measure memory through the
# built-in helper instead of /usr/bin/time).

here=$(cd "$(dirname "$0")" && pwd)
LC_ALL=C
export LC_ALL

# --- settings -----------------------------------------------------------------------------

if [ -n "$VEX_BIN" ]; then
    vex=$VEX_BIN
elif [ -x "$here/../build-release/vex" ]; then
    vex=$here/../build-release/vex
else
    vex=$here/../build/vex
fi
if [ ! -x "$vex" ]; then
    echo "compare.sh: no vex binary at $vex (build Release first, or set VEX_BIN)" >&2
    exit 2
fi
vex=$(cd "$(dirname "$vex")" && pwd)/$(basename "$vex")
threads=${VEX_THREADS:-$(getconf _NPROCESSORS_ONLN 2>/dev/null || echo 1)}
case $threads in
    ''|*[!0-9]*|0) echo "compare.sh: VEX_THREADS must be a number of threads" >&2; exit 2 ;;
esac
levels=${VEX_BENCH_LEVELS:-"1 2 3 4 5"}
startup_runs=${VEX_BENCH_STARTUP_RUNS:-200}
cache=${VEX_BENCH_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/vex-bench}
code_budget=30000000

case $(date +%N) in
    *[!0-9]*|'') echo "compare.sh: needs a date that prints nanoseconds (date +%N)" >&2; exit 2 ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/vexcmp.XXXXXX") || exit 2
# Extracted copies of a read-only corpus are read-only: make them writable to remove them.
trap 'chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"' EXIT
trap 'exit 130' HUP INT PIPE TERM
# vex reads switches from $VEX and its configuration from $VEX_HOME: keep both out.
unset VEX
VEX_HOME=$work/home
export VEX_HOME
mkdir -p "$VEX_HOME"

have() { command -v "$1" >/dev/null 2>&1; }

# Peak memory: "mem CMD..." runs CMD and writes its maximum resident set in KB to
# $work/mem; /usr/bin/time where it works, else a small getrusage helper built here.
memtool=none
if [ -z "$VEX_BENCH_NO_TIME" ] && [ -x /usr/bin/time ] &&
   /usr/bin/time -f %M -o "$work/mem" true 2>/dev/null; then
    memtool="time"
else
    cat > "$work/maxrss.c" <<'EOF'
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
/* maxrss FILE CMD...: runs CMD, writes its peak resident set in KB to FILE, exits as CMD. */
int main(int argc, char **argv) {
    if (argc < 3) return 125;
    pid_t pid = fork();
    if (pid < 0) return 125;
    if (pid == 0) { execvp(argv[2], argv + 2); _exit(127); }
    int status;
    struct rusage ru;
    if (wait4(pid, &status, 0, &ru) < 0) return 125;
    FILE *f = fopen(argv[1], "w");
    if (f) { fprintf(f, "%ld\n", ru.ru_maxrss); fclose(f); }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
EOF
    for cc in "${CC:-cc}" gcc clang; do
        if have "$cc" && "$cc" -O2 -o "$work/maxrss" "$work/maxrss.c" 2>/dev/null; then
            memtool=helper
            break
        fi
    done
fi
mem() {
    case $memtool in
        time) /usr/bin/time -f %M -o "$work/mem" "$@" ;;
        helper) "$work/maxrss" "$work/mem" "$@" ;;
        *) echo 0 > "$work/mem"; "$@" ;;
    esac
}
# The last line of $work/mem (GNU time puts a line about a failed command before it).
mem_kb() {
    k=$(tail -n 1 "$work/mem" 2>/dev/null)
    case $k in ''|*[!0-9]*) k=0 ;; esac
    echo "$k"
}

now() { date +%s%N; }

# best PREP RUN: calls PREP (untimed) and RUN (timed) three times; leaves the shortest wall
# time in $best_ns, the largest peak memory in $peak_kb and "failed" in $status when a run
# returned an error.
best() {
    best_ns=
    peak_kb=0
    status=
    for _r in 1 2 3; do
        rm -f "$work/mem"
        $1
        _s=$(now)
        $2 || status=failed
        _e=$(now)
        _t=$((_e - _s))
        if [ -z "$best_ns" ] || [ "$_t" -lt "$best_ns" ]; then best_ns=$_t; fi
        _k=$(mem_kb)
        if [ "$_k" -gt "$peak_kb" ]; then peak_kb=$_k; fi
    done
}

# Fresh empty directory $dest for an extraction.
fresh_dest() { [ -d "$dest" ] && chmod -R u+w "$dest"; rm -rf "$dest"; mkdir -p "$dest"; }

# Checks that $dest holds the corpus $src again.
same_tree() { diff -r "$src" "$dest" >/dev/null 2>&1; }


# row NAME PACKED PACK_NS PACK_KB UNPACK_NS UNPACK_KB NOTE
row() {
    awk -v n="$1" -v p="$2" -v t="$total" -v ps="$3" -v pk="$4" -v us="$5" -v uk="$6" -v note="$7" 'BEGIN {
        mbp = ps > 0 ? t / 1e6 / (ps / 1e9) : 0; mbu = us > 0 ? t / 1e6 / (us / 1e9) : 0
        pks = pk > 0 ? pk : "-"; uks = uk > 0 ? uk : "-"
        printf "  %-18s %11d %7.3f %6.2f%% %9.1f %9.1f %9s %9s%s\n", n, p, (p > 0 ? t / p : 0), 100 * p / t, mbp, mbu, pks, uks, (note != "" ? "  " note : "") }'
}

header() {
    printf "  %-18s %11s %7s %7s %9s %9s %9s %9s\n" "packer" "bytes" "ratio" "size" "pack MB/s" "extr MB/s" "pack KB" "extr KB"
}

version() {
    case $1 in
        gzip) gzip --version 2>&1 | head -n 1 ;;
        zstd) zstd --version 2>&1 | head -n 1 | sed 's/^[* ]*//; s/, by .*//; s/[* ]*$//' ;;
        xz) xz --version 2>&1 | head -n 1 ;;
        tar) tar --version 2>&1 | head -n 1 ;;
    esac
}

# --- the code corpus ----------------------------------------------------------------------

# pick BUDGET < "path<TAB>size" lines sorted by path: the paths, in order, of the files that
# fit into BUDGET bytes (a file that does not fit is passed over).
pick() {
    awk -F '\t' -v budget="$1" '{ if (used + $2 <= budget) { used += $2; print $1 } }'
}

# sizes: "path<TAB>size" of the files named on standard input, one a line, sorted by path.
sizes() {
    tr '\n' '\0' | xargs -0 wc -c 2>/dev/null |
        awk '{ s = $1; sub(/^ *[0-9]+ /, ""); if (substr($0, 1, 1) == "/") print $0 "\t" s }' | sort
}

# elf_pick BUDGET: like pick, taking only ELF files and each content once.
elf_pick() {
    _used=0
    : > "$work/seen"
    while IFS='	' read -r _f _n; do
        [ $((_used + _n)) -le "$1" ] || continue
        [ "$(head -c 4 "$_f" 2>/dev/null | od -An -tx1 | tr -d ' \n')" = 7f454c46 ] || continue
        _c=$(cksum < "$_f")
        if grep -qx "$_c" "$work/seen"; then continue; fi
        echo "$_c" >> "$work/seen"
        _used=$((_used + _n))
        echo "$_f"
    done
}

build_code_corpus() {
    code=$cache/code
    if [ -d "$code" ] && [ -f "$cache/code.txt" ]; then
        return 0
    fi
    echo "building the code corpus in $code ..."
    rm -rf "$code" "$cache/code.txt" "$cache/code.new"
    mkdir -p "$cache/code.new" || return 1
    # The source tree: the newest Python library (its .py files), else Perl's (.pm, .pl).
    srcdir=
    for d in $(ls -d /usr/lib/python3.* 2>/dev/null | awk -F. '{ print $NF "\t" $0 }' | sort -n | cut -f 2); do
        [ -d "$d" ] && srcdir=$d
    done
    srcpat='*.py'
    if [ -z "$srcdir" ]; then
        for d in /usr/share/perl/* /usr/share/perl5; do
            if [ -d "$d" ]; then srcdir=$d; srcpat='*.p[ml]'; break; fi
        done
    fi
    libdir=
    for d in /usr/lib/$(uname -m)-linux-gnu /usr/lib64 /usr/lib; do
        if [ -d "$d" ]; then libdir=$d; break; fi
    done
    parts=
    notes=
    [ -d /usr/include ] && parts="$parts include" || notes="$notes; /usr/include missing: skipped"
    [ -n "$srcdir" ] && parts="$parts source" || notes="$notes; no Python or Perl library: skipped"
    [ -d /usr/bin ] && parts="$parts bin" || notes="$notes; /usr/bin missing: skipped"
    [ -n "$libdir" ] && parts="$parts lib" || notes="$notes; no /usr/lib: skipped"
    set -- $parts
    if [ $# -eq 0 ]; then
        echo "none of the code corpus sources exists: skipped" >&2
        return 1
    fi
    each=$((code_budget / $#))
    desc=
    for part in $parts; do
        case $part in
            include)
                find /usr/include -type f | sizes | pick "$((each * 19 / 20))" | sed 's,^/,,' > "$work/list"
                (cd / && tar -cf "$cache/code.new/include.tar" -T "$work/list")
                desc="$desc; include.tar: $(wc -l < "$work/list") files of /usr/include" ;;
            source)
                find "$srcdir" -name __pycache__ -prune -o -type f -name "$srcpat" -print | sizes |
                    pick "$((each * 19 / 20))" | sed 's,^/,,' > "$work/list"
                (cd / && tar -cf "$cache/code.new/source.tar" -T "$work/list")
                desc="$desc; source.tar: $(wc -l < "$work/list") files $srcpat of $srcdir" ;;
            bin)
                mkdir -p "$cache/code.new/bin"
                find /usr/bin -type f | sizes | elf_pick "$each" > "$work/list"
                while IFS= read -r f; do cp "$f" "$cache/code.new/bin/"; done < "$work/list"
                desc="$desc; bin/: $(wc -l < "$work/list") ELF executables of /usr/bin" ;;
            lib)
                mkdir -p "$cache/code.new/lib"
                find "$libdir" -maxdepth 1 -type f -name '*.so*' | sizes | elf_pick "$each" > "$work/list"
                while IFS= read -r f; do
                    [ -e "$cache/code.new/lib/${f##*/}" ] || cp "$f" "$cache/code.new/lib/"
                done < "$work/list"
                desc="$desc; lib/: $(wc -l < "$work/list") shared libraries of $libdir" ;;
        esac
    done
    mv "$cache/code.new" "$code" || return 1
    echo "${desc#; }$notes" > "$cache/code.txt"
}

# --- the tables ---------------------------------------------------------------------------

# vex rows ---
vex_pack() { (cd "$src" && VEX_THREADS=$n mem "$vex" a -r -y -m"$level" $solid "$work/arc/B" '*.*' >/dev/null 2>&1); }
vex_pack_prep() { rm -f "$work/arc/B.VEX"; }
vex_extract() { (cd "$dest" && VEX_THREADS=$n mem "$vex" x -y "$work/arc/B.VEX" >/dev/null 2>&1); }

# tool rows: $pack and $unpack are the commands, split into words ---
tool_pack() { (cd "$src" && tar -cf - . 2>/dev/null | mem $pack > "$work/arc/T"); }
tool_pack_prep() { rm -f "$work/arc/T"; }
tool_extract() { (cd "$dest" && mem $unpack < "$work/arc/T" | tar -xf -); }

whole_table() {
    header
    rm -rf "$work/arc"; mkdir -p "$work/arc"
    dest=$work/out
    for level in $levels; do
        modes="1"
        [ "$threads" -gt 1 ] && modes="$modes $threads"
        for mode in $modes -s; do
            if [ "$mode" = -s ]; then solid=-s; n=1; name="vex -m$level -s"
            else solid=; n=$mode; name="vex -m$level ${n}t"; fi
            best vex_pack_prep vex_pack
            ps=$best_ns pk=$peak_kb note=$status
            if [ -f "$work/arc/B.VEX" ]; then packed=$(wc -c < "$work/arc/B.VEX"); else packed=0; fi
            best fresh_dest vex_extract
            [ -n "$status" ] && note=failed
            same_tree || note="${note:+$note, }extracted files differ"
            row "$name" "$packed" "$ps" "$pk" "$best_ns" "$peak_kb" "$note"
        done
    done
    for spec in "gzip -6|gzip -6 -c|gzip -dc" "gzip -9|gzip -9 -c|gzip -dc" \
                "zstd -3|zstd -3 -T1 -q -c|zstd -dc -q" "zstd -3 -T$threads|zstd -3 -T$threads -q -c|zstd -dc -q" \
                "xz -6|xz -6 -T1 -c|xz -dc -T1"; do
        name=${spec%%|*}; rest=${spec#*|}; pack=${rest%%|*}; unpack=${rest#*|}
        tool=${name%% *}
        if ! have tar; then
            echo "  (tar is not installed: gzip, zstd and xz skipped)"
            break
        fi
        if ! have "$tool"; then
            case $skipped in *" $tool "*) ;; *) skipped="$skipped $tool "; echo "  ($tool is not installed: skipped)" ;; esac
            continue
        fi
        [ "$threads" -le 1 ] && [ "$name" = "zstd -3 -T$threads" ] && continue
        best tool_pack_prep tool_pack
        ps=$best_ns pk=$peak_kb note=$status
        packed=$(wc -c < "$work/arc/T")
        best fresh_dest tool_extract
        [ -n "$status" ] && note=failed
        same_tree || note="${note:+$note, }extracted files differ"
        row "$name" "$packed" "$ps" "$pk" "$best_ns" "$peak_kb" "$note"
    done
    skipped=
}

# Per-file extraction: one archive per file, one process each, in one directory tree.
pf_prep() { fresh_dest; (cd "$src" && find . -type d) | while IFS= read -r d; do mkdir -p "$dest/$d"; done; }
pf_vex() {
    (cd "$dest" && i=0 && while IFS= read -r f; do
        i=$((i + 1)); "$vex" x -y "$work/pf/$i.VEX" >/dev/null 2>&1 || exit 1
    done < "$work/pf/list")
}
pf_tool() {
    (cd "$dest" && i=0 && while IFS= read -r f; do
        i=$((i + 1)); $unpack < "$work/pf/$i.$ext" > "$f" || exit 1
    done < "$work/pf/list")
}

perfile_table() {
    rm -rf "$work/pf"; mkdir -p "$work/pf"
    dest=$work/out
    (cd "$src" && find . -type f) | sort > "$work/pf/list"
    count=$(wc -l < "$work/pf/list")
    # The archives and packed files are made before anything is timed.
    (cd "$src" && i=0 && while IFS= read -r f; do
        i=$((i + 1))
        "$vex" a -y "$work/pf/$i" "$f" >/dev/null 2>&1
        for t in gzip zstd xz; do
            have $t && $t -c "$f" > "$work/pf/$i.$t" 2>/dev/null
        done
    done < "$work/pf/list")
    echo "  $count files; each packed alone at the default level (vex -m3, gzip -6, zstd -3, xz -6);"
    echo "  one process per file, the summed wall time of extracting them all (best of 3):"
    printf "  %-18s %11s %9s %9s\n" "unpacker" "total ms" "ms/file" "MB/s"
    for spec in "vex x|vex" "gzip -dc|gzip" "zstd -dc|zstd" "xz -dc|xz"; do
        name=${spec%%|*}; ext=${spec#*|}
        if [ "$ext" = vex ]; then
            best pf_prep pf_vex
        else
            have "$ext" || continue
            unpack="$ext -dc"
            best pf_prep pf_tool
        fi
        note=$status
        same_tree || note="${note:+$note, }extracted files differ"
        awk -v n="$name" -v ns="$best_ns" -v c="$count" -v t="$total" -v note="$note" 'BEGIN {
            printf "  %-18s %11.1f %9.3f %9.1f%s\n", n, ns / 1e6, ns / 1e6 / c, t / 1e6 / (ns / 1e9), (note != "" ? "  " note : "") }'
    done
}

# Start-up: the mean wall time of one run, over $startup_runs runs, the best of 3 such means.
startup_table() {
    mkdir -p "$work/tiny"
    cd "$work/tiny" || return
    printf 'The quick brown fox jumps over the lazy dog.\nThe quick brown fox jumps over the lazy dog.\n' > tiny.txt
    "$vex" a -y tiny tiny.txt >/dev/null 2>&1
    for t in gzip zstd xz; do have $t && $t -c tiny.txt > tiny.$t 2>/dev/null; done
    truebin=
    for d in /bin /usr/bin; do [ -x $d/true ] && { truebin=$d/true; break; }; done
    if have perf && perf stat -r 2 -o "$work/perf" -- "${truebin:-true}" >/dev/null 2>&1 &&
       grep -q 'seconds time elapsed' "$work/perf"; then
        how="perf stat -r $startup_runs"
    else
        how="a shell loop timed with date +%s%N, its fork included"
    fi
    echo "  mean wall time of one run over $startup_runs runs ($how), best of 3;"
    echo "  on a file of $(wc -c < tiny.txt) bytes, output to /dev/null:"
    printf "  %-26s %9s\n" "command" "ms/run"
    for spec in "true (the floor)|$truebin" "vex t (one-file archive)|$vex t tiny.VEX" \
                "gzip -dc|gzip -dc tiny.gzip" "zstd -dc|zstd -dc tiny.zstd" "xz -dc|xz -dc tiny.xz"; do
        name=${spec%%|*}; cmd=${spec#*|}
        [ -n "$cmd" ] || continue
        set -- $cmd
        case $1 in /*) ;; *) have "$1" || continue ;; esac
        note=
        "$@" >/dev/null 2>&1 || note="  failed"
        bestmean=
        for _r in 1 2 3; do
            case $how in
                perf*)
                    perf stat -r "$startup_runs" -o "$work/perf" -- "$@" >/dev/null 2>&1
                    m=$(awk '/seconds time elapsed/ { printf "%.0f", $1 * 1e9 }' "$work/perf") ;;
                *)
                    i=0; _s=$(now)
                    while [ $i -lt "$startup_runs" ]; do "$@" >/dev/null 2>&1; i=$((i + 1)); done
                    _e=$(now); m=$(((_e - _s) / startup_runs)) ;;
            esac
            if [ -z "$bestmean" ] || [ "$m" -lt "$bestmean" ]; then bestmean=$m; fi
        done
        awk -v n="$name" -v m="$bestmean" -v note="$note" 'BEGIN { printf "  %-26s %9.3f%s\n", n, m / 1e6, note }'
    done
    cd / || return
}

# --- the run ------------------------------------------------------------------------------

if [ $# -eq 0 ]; then
    shared=$here/../../shared/corpus
    [ -d "$shared" ] || shared=/work/shared/corpus
    set -- "$shared" +code
fi

echo "vex whole-process comparison, $(date -u '+%Y-%m-%d %H:%M UTC')"
cpu=$(awk -F ': *' '/^model name/ { print $2; exit }' /proc/cpuinfo 2>/dev/null)
echo "machine: $(uname -srm), $(getconf _NPROCESSORS_ONLN 2>/dev/null) processors online${cpu:+, $cpu}"
[ -r /proc/loadavg ] && echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
rev=$(git -C "$(dirname "$vex")" rev-parse --short HEAD 2>/dev/null)
echo "vex: $vex${rev:+ (source tree at $rev)}; N = $threads threads (VEX_THREADS)"
for t in tar gzip zstd xz; do
    if have $t; then echo "  $(version $t)"; else echo "  $t: not installed"; fi
done
echo "every time is the best of 3 runs; MB = 10^6 bytes of the files; ratio = files / packed bytes;"
echo "gzip, zstd and xz pack a tar stream of the corpus (tar -cf - . | tool) and extract through tar;"
case $memtool in
    time) echo "peak memory: maximum resident set (/usr/bin/time -f %M) of vex or of the tool (not of tar)" ;;
    helper) echo "peak memory: maximum resident set (getrusage) of vex or of the tool (not of tar)" ;;
    *) echo "peak memory: not measured (no /usr/bin/time and no C compiler for the helper)" ;;
esac

for arg in "$@"; do
    if [ "$arg" = +code ]; then
        build_code_corpus || continue
        src=$cache/code
        about=" (code corpus: $(cat "$cache/code.txt"))"
    else
        if [ ! -d "$arg" ]; then echo; echo "corpus $arg: not a directory, skipped"; continue; fi
        src=$(cd "$arg" && pwd)
        about=
    fi
    files=$(find "$src" -type f | wc -l)
    total=$(find "$src" -type f -exec cat {} + 2>/dev/null | wc -c)
    echo
    echo "corpus $src$about"
    if [ "$total" -eq 0 ]; then echo "  no data: skipped"; continue; fi
    echo "  $files files, $total bytes"
    echo
    whole_table
    echo
    perfile_table
done

echo
echo "start-up"
startup_table
[ -r /proc/loadavg ] && { echo; echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"; }
exit 0
