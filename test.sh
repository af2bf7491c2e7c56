#!/bin/sh
# Builds the program and runs every test: first a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) that also gives each fuzz target a short run, then
# the normal build. Warnings are errors in both. After the first build's tests it prints the
# coverage of each fuzz target's run; the output ends with the normal build's CTest summary.
#
# The tests of files above 2 GiB (CTest label `big`) skip themselves unless VEX_BIG_TESTS=1
# (the CI run sets it); they then run in the normal build only.
set -e
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8
# VEX_JOBS sets the number of parallel jobs (a machine shared with other builds).
jobs=${VEX_JOBS:-$jobs}

cmake -S . -B build-san -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEX_SANITIZE=ON -DVEX_FUZZ=ON -DVEX_BENCH=OFF -DVEX_WERROR=ON >/dev/null
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs" -LE big
# The coverage each fuzz target reached in its short run: the final line of its log.
for src in fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  stats=$(sed -n 's/^#\([0-9]*\)[[:space:]]*DONE[[:space:]]*\(cov: [0-9]* ft: [0-9]* corp: [^ ]*\).*/\2 runs: \1/p' \
    "build-san/fuzz/$name.log" 2>/dev/null | tail -n 1)
  echo "fuzz $name: ${stats:-no coverage line}"
done

cmake -S . -B build -G Ninja -DVEX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
