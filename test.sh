#!/bin/sh
# Builds the program and runs every test: first a build with AddressSanitizer and
# UndefinedBehaviorSanitizer (clang) that also gives each fuzz target a short run, then
# the normal build. Warnings are errors in both. The output ends with CTest's summary.
set -e
cd "$(dirname "$0")"
jobs=$(nproc 2>/dev/null || echo 2)
[ "$jobs" -gt 8 ] && jobs=8

cmake -S . -B build-san -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DVEX_SANITIZE=ON -DVEX_FUZZ=ON -DVEX_BENCH=OFF -DVEX_WERROR=ON >/dev/null
cmake --build build-san -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-san --output-on-failure -j "$jobs"

cmake -S . -B build -G Ninja -DVEX_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"
