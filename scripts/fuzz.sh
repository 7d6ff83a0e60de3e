#!/usr/bin/env bash
# Builds the libFuzzer harnesses (tests/fuzz/) with clang in build-fuzz/ and
# runs each, one after the other, for the given number of seconds (default
# 60) on a fresh copy of its seed corpus. Prints per harness the executions
# and whether anything was found; exits non-zero when any harness found a
# crash, a leak, undefined behaviour, a failed property or a hang. Inputs that
# failed are kept in build-fuzz/runs/<harness>/findings/.
#   scripts/fuzz.sh [seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
dir="$root/build-fuzz"

bash "$root/scripts/deps.sh"

echo "=== fuzz build in $dir"
cmake -S "$root" -B "$dir" -DKAVRIX_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$dir" -j"$(nproc)"

# Symbolized stacks in reports; leaks count as findings.
symbolizer=/usr/lib/llvm-14/bin/llvm-symbolizer
if [ -x "$symbolizer" ]; then export ASAN_SYMBOLIZER_PATH="$symbolizer"; fi
export ASAN_OPTIONS="detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1"

# harness, dictionary (in tests/fuzz/)
harnesses=(
  "image_guard_fuzz image.dict"
  "jpeg_decode_fuzz image.dict"
  "engine_config_fuzz config.dict"
  "server_config_fuzz config.dict"
)

failed=0
summary=()
for entry in "${harnesses[@]}"; do
  read -r name dict <<<"$entry"
  run="$dir/runs/$name"
  rm -rf "$run"
  mkdir -p "$run/findings"
  cp -r "$root/tests/fuzz/corpus/$name" "$run/corpus"
  echo "=== $name for ${seconds}s"
  rc=0
  # A single input taking over 10 s counts as a hang.
  "$dir/bin/$name" "$run/corpus" -dict="$root/tests/fuzz/$dict" \
    -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$run/findings/" >"$run/log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -n 1)
  if [ "$rc" -eq 0 ] && [ -z "$(ls -A "$run/findings")" ]; then
    verdict="nothing found"
  else
    verdict="FOUND (exit $rc), see $run/log and $run/findings/"
    failed=1
    # The report: from the sanitizer's or the harness's first line on.
    sed -n '/^==[0-9]*==\|runtime error\|^\[fuzz\]\|^terminate called/,$p' "$run/log" | head -n 30 || true
  fi
  summary+=("$(printf '%-20s %12s executions  %s' "$name" "${execs:-?}" "$verdict")")
done

echo "=== fuzz summary (${seconds}s each)"
printf '%s\n' "${summary[@]}"
exit "$failed"
