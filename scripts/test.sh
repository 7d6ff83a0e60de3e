#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the whole suite in a
# Release build and again under AddressSanitizer + UndefinedBehaviorSanitizer,
# and the concurrency suites (label "tsan") under ThreadSanitizer. Any failure
# or sanitizer report fails the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

bash "$root/scripts/deps.sh"
bash "$root/scripts/setup_models.sh"

# halt_on_error makes any report end the process with a failure, which the
# test that started it sees as an abnormal exit.
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/tsan.supp"

run_variant() {  # build folder suffix, build type, sanitizer, build target, ctest arguments...
  local dir="$root/build$1" type=$2 san=$3 target=$4
  shift 4
  echo "=== $type build${san:+ with $san sanitizer} in $dir"
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKAVRIX_SANITIZE="$san" -DKAVRIX_TESTS=ON >/dev/null
  cmake --build "$dir" -j"$jobs" --target "$target"
  (cd "$dir" && ctest --output-on-failure --timeout 600 "$@")
}

run_variant "" Release "" all -j"$jobs"
run_variant "-asan" RelWithDebInfo address all -j"$jobs"
run_variant "-tsan" RelWithDebInfo thread kavrix_tsan_suite -L tsan
bash "$root/scripts/fuzz.sh" 30
echo "=== all test runs passed"
