#!/bin/sh
# Builds and runs every test under AddressSanitizer and UndefinedBehaviorSanitizer,
# then fuzzes the texture loader for a bounded time. Any report fails the run.
set -e
cd "$(dirname "$0")/.."
jobs=$(nproc)
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$(pwd)/tests/lsan.supp:print_suppressions=0

cmake -S . -B build-asan -DTUNNEL_SANITIZE=ON -DTUNNEL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DTUNNEL_FUZZ=ON -DTUNNEL_TESTS=OFF -DTUNNEL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-fuzz -j"$jobs"
seconds=${FUZZ_SECONDS:-60}
for fuzzer in build-fuzz/fuzz_*; do
  [ -x "$fuzzer" ] || continue
  name=$(basename "$fuzzer")
  work=build-fuzz/corpus-$name
  rm -rf "$work"; mkdir -p "$work"
  cp fuzz/corpus/* "$work"/ 2>/dev/null || true
  echo "fuzzing $name for $seconds s"
  "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 "$work"
done
