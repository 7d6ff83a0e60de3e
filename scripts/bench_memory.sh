#!/bin/bash
# Measures the frame memory (engine setting `mem`) on approach sequences made
# from the shared labelled plate photos: single-frame readings against the
# confirmed consensus, wrong confirmations and frames needed to confirm. The
# engine runs with its defaults and the settings of the shipped server
# config (config/KavrixServer.json), `mem` on.
#
#   scripts/bench_memory.sh [kavrix_frame_memory options]    e.g. --limit 10
#
# With --records FILE it also writes a line per approach, from which
# bench/memory/choose_floor.py chooses the confirmation floor.
#
# Installs the models if needed, builds the benchmark in Release (incremental,
# in build-bench/, or $KAVRIX_BUILD_DIR) and runs it on $KAVRIX_PLATES
# (default ../shared/data/plates beside the checkout). See bench/README.md.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"

require_plates_unless_data bench_memory "$@"

"$repo/scripts/setup_models.sh"
bench_build bench_memory kavrix_frame_memory kavrix_frame_memory
exec "$KAVRIX_BENCH_BUILD/bin/kavrix_frame_memory" --data "$KAVRIX_PLATES" \
    --settings "$repo/config/KavrixServer.json" "$@"
