#!/bin/bash
# Measures recognition accuracy and speed on the shared labelled plate photos,
# each region with its own template (us -> "us", eu -> "eu", br -> "br"), and
# with the engine settings of the shipped server config (config/KavrixServer.json:
# the plate sizes and symbol counts a server started with it gives the engine).
# --settings "" measures with the settings record's own defaults instead.
#
#   scripts/bench_accuracy.sh [kavrix_accuracy options]    e.g. --limit 10
#
# Installs the models if needed, builds the benchmark in Release (incremental,
# in build-bench/, or $KAVRIX_BUILD_DIR), then runs it. Per-image readings go
# to bench/out/accuracy.jsonl. See bench/README.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${KAVRIX_BUILD_DIR:-$repo/build-bench}
data=$repo/../shared/data/plates

"$repo/scripts/setup_models.sh"
if [[ ! -f $build/CMakeCache.txt ]]; then
    cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKAVRIX_TESTS=OFF >/dev/null
fi
if ! log=$(cmake --build "$build" -j2 --target kavrix_accuracy 2>&1); then
    echo "$log" | tail -n 40 >&2
    echo "bench_accuracy: build failed in $build" >&2
    exit 1
fi
exec "$build/bin/kavrix_accuracy" --data "$data" --settings "$repo/config/KavrixServer.json" "$@"
