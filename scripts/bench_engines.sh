#!/bin/bash
# Compares the engine configs one after the other in one run, on the same
# photos and server settings as scripts/bench_accuracy.sh: the defaults (the
# OpenCV runtime), the torch runtime, the trained plate reader, both, and
# config/engine.fast.json (both, with the fine pass).
# Prints each config's overall row and its CPU median and p90 as a share of
# the defaults'. Ratios from one run are comparable; figures from different
# runs on a shared machine are not.
#
#   scripts/bench_engines.sh [kavrix_accuracy options]    e.g. --split validation
#
# Per-config readings go to bench/out/engines/<config>.jsonl.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates bench_engines

"$repo/scripts/setup_models.sh"
bench_build bench_engines "kavrix_accuracy" kavrix_accuracy

out=$repo/bench/out/engines
mkdir -p "$out"
models=$(realpath "$repo/models")
reader=$repo/engine/trained/plate_rec.onnx
declare -A configs=(
    [default]="{\"modelDir\":\"$models\"}"
    [torch]="{\"modelDir\":\"$models\",\"runtime\":\"torch\"}"
    [plate-reader]="{\"modelDir\":\"$models\",\"plateReaderModel\":\"$reader\"}"
    [torch+plate-reader]="{\"modelDir\":\"$models\",\"runtime\":\"torch\",\"plateReaderModel\":\"$reader\"}"
    [fast]="$(sed "s|\"\\.\\./|\"$repo/|" "$repo/config/engine.fast.json")"
)
order=(default torch plate-reader torch+plate-reader fast)

# The overall row: region images top-1 top-10 located no-plate elsewhere
# errors wall-med/p90 cpu-med/p90.
rows=()
for name in "${order[@]}"; do
    echo "[bench_engines] $name" >&2
    echo "${configs[$name]}" >"$out/$name.json"
    row=$("$KAVRIX_BENCH_BUILD/bin/kavrix_accuracy" --data "$KAVRIX_PLATES" \
              --settings "$repo/config/KavrixServer.json" --config "$out/$name.json" \
              --out "$out/$name.jsonl" "$@" | awk '$1 == "overall"')
    [[ -n $row ]] || { echo "bench_engines: no overall row for $name" >&2; exit 1; }
    rows+=("$row")
done

printf '%-20s %7s %7s %9s %10s %16s %12s\n' config top-1 top-10 no-plate elsewhere "cpu ms med/p90" "x default"
base=""
for i in "${!order[@]}"; do
    read -r _ _ top1 top10 _ noplate elsewhere _ _ cpu <<<"${rows[$i]}"
    [[ -n $base ]] || base=$cpu
    ratio=$(awk -v c="$cpu" -v b="$base" 'BEGIN {
        split(c, x, "/"); split(b, y, "/"); printf "%.2f/%.2f", x[1] / y[1], x[2] / y[2] }')
    printf '%-20s %7s %7s %9s %10s %16s %12s\n' "${order[$i]}" "$top1" "$top10" "$noplate" "$elsewhere" "$cpu" "$ratio"
done
