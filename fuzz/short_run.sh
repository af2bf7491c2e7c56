#!/bin/sh
# A short run of one fuzz target under CTest: its seeds are copied into a fresh work
# directory, the target fuzzes for the given seconds and libFuzzer's output is kept in a
# log. The log is printed (CTest shows it when the run fails); the run fails as well when
# the log lacks libFuzzer's final coverage line. test.sh prints that line of every log.
#
#   short_run.sh FUZZER SEEDS WORK LOG SECONDS
fuzzer=$1 seeds=$2 work=$3 log=$4 seconds=$5
rm -rf "$work" && mkdir -p "$work" || exit 1
cp -r "$seeds"/. "$work"/ 2>/dev/null
# Leaks count as findings here, whatever the other tests of the build allow.
ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=1" \
  "$fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=65536 -print_final_stats=0 \
  "$work" >"$log" 2>&1
rc=$?
cat "$log"
[ "$rc" -eq 0 ] || exit "$rc"
if ! grep -q 'DONE *cov:' "$log"; then
  echo "short_run.sh: no coverage line in $log"
  exit 1
fi
