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
# in build-bench/, or $KAVRIX_BUILD_DIR: the build scripts/bench.sh uses too),
# then runs it on $KAVRIX_PLATES (default ../shared/data/plates beside the
# checkout) unless --data says otherwise. Per-image readings go to
# bench/out/accuracy.jsonl, and a page of the misses to bench/out/misses.html.
# See bench/README.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"

require_plates_unless_data bench_accuracy "$@"

"$repo/scripts/setup_models.sh"
bench_build bench_accuracy "kavrix_accuracy and kavrix_cascade" kavrix_accuracy kavrix_cascade
exec "$KAVRIX_BENCH_BUILD/bin/kavrix_accuracy" --data "$KAVRIX_PLATES" \
    --settings "$repo/config/KavrixServer.json" "$@"
