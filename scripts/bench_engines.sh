#!/bin/bash
# Compares engines one after the other in one run, on the same photos and
# server settings as scripts/bench_accuracy.sh: the engine's defaults (libtorch
# where its plug-in loads) and the same engine on the OpenCV runtime (what a
# site without libtorch runs).
# Prints each config's overall row and its CPU median and p90 as a share of
# the first row's. Ratios from one run are comparable; figures from different
# runs on a shared machine are not.
#
#   scripts/bench_engines.sh [--engine-at REV [--engine-at-config FILE]] [--readme]
#                            [kavrix_accuracy options]
#       e.g. --engine-at 7abcb37 --split validation
#
# --engine-at REV adds a first row, "at-REV": the engine library as it was at
# git revision REV, with its defaults, swapped in under the same benchmark
# through the five functions (as a site swaps in another engine). So an engine
# of the past is measured in the same run as today's, and the ratios are taken
# against it.
#
# --engine-at-config FILE runs the "at-REV" row with FILE as REV had it (a
# path in the tree, such as config/engine.fast.json) instead of REV's
# defaults: its "../" paths point into REV's tree, but for the models
# folder, which is this checkout's (the converted models are the same).
#
# Per-config readings go to bench/out/engines/<config>.jsonl, the benchmark's
# report to <config>.txt, and the table,
# in markdown, to bench/out/engines/figures.md. --readme also puts that table
# into engine/README.md, between its "bench_engines table" markers, so the
# README's figures are the last run's as the benchmark wrote them.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates bench_engines

rev=""
rev_config=""
readme=""
args=()
while (($#)); do
    case $1 in
        --engine-at) [[ $# -ge 2 ]] || { echo "bench_engines: --engine-at needs a git revision" >&2; exit 1; }
                     rev=$2; shift 2 ;;
        --engine-at-config) [[ $# -ge 2 ]] || { echo "bench_engines: --engine-at-config needs a file" >&2; exit 1; }
                     rev_config=$2; shift 2 ;;
        --readme) readme=1; shift ;;
        *) args+=("$1"); shift ;;
    esac
done
[[ -z $rev_config || -n $rev ]] || { echo "bench_engines: --engine-at-config needs --engine-at" >&2; exit 1; }

"$repo/scripts/setup_models.sh"
bench_build bench_engines "kavrix_accuracy" kavrix_accuracy

# build_engine_at REV NAME: builds libkavrix.so.7 from REV's sources (exported
# with git archive, so the work tree is not touched) in the bench build folder
# engine-NAME and prints the folder that holds it. With a config for REV, the
# torch plug-in is built beside it too, where a torch config needs it.
engine_targets=(kavrix)
[[ -z $rev_config ]] || engine_targets+=(kavrix_torch)
build_engine_at() {
    local at=$KAVRIX_BENCH_BUILD/engine-$2 log
    echo "[bench_engines] building the engine at $1 in ${at#"$KAVRIX_REPO"/}/" >&2
    rm -rf "$at"
    # Some older trees link the models into bin/ before they create it.
    mkdir -p "$at/src" "$at/build/bin"
    git -C "$repo" archive "$1" | tar -x -C "$at/src" ||
        { echo "bench_engines: no such git revision: $1" >&2; exit 1; }
    if ! log=$(cmake -S "$at/src" -B "$at/build" -DCMAKE_BUILD_TYPE=Release -DKAVRIX_TESTS=OFF \
                   -DKAVRIX_MODELS="$models" 2>&1 &&
               cmake --build "$at/build" -j2 --target "${engine_targets[@]}" 2>&1); then
        echo "$log" | tail -n 40 >&2
        echo "bench_engines: the engine at $1 did not build" >&2
        exit 1
    fi
    dirname "$(find "$at/build" -name libkavrix.so.7 -print -quit)"
}

out=$repo/bench/out/engines
mkdir -p "$out"
models=$(realpath "$repo/models")
declare -A configs=(
    [default]="{\"modelDir\":\"$models\"}"
    [opencv]="{\"modelDir\":\"$models\",\"runtime\":\"opencv\"}"
)
order=(default opencv)
declare -A libraries=()
if [[ -n $rev ]]; then
    at=at-${rev//\//-}  # a file name: origin/main gives at-origin-main
    libraries[$at]=$(build_engine_at "$rev" "$at")
    configs[$at]=${configs[default]}
    if [[ -n $rev_config ]]; then
        at_tree=$KAVRIX_BENCH_BUILD/engine-$at/src
        [[ -f $at_tree/$rev_config ]] || { echo "bench_engines: $rev has no $rev_config" >&2; exit 1; }
        configs[$at]=$(sed -e "s|\"\.\./models\"|\"$models\"|" -e "s|\"\.\./|\"$at_tree/|" "$at_tree/$rev_config")
    fi
    order=("$at" "${order[@]}")
fi

# The overall row: region images top-1 top-10 located no-plate elsewhere
# errors wall-med/p90 cpu-med/p90; and the CPU mean (cpu_figures).
rows=()
means=()
for name in "${order[@]}"; do
    echo "[bench_engines] $name" >&2
    echo "${configs[$name]}" >"$out/$name.json"
    # The engine library this row runs: an older one ahead of the benchmark's
    # own, or the benchmark's own.
    run=("$KAVRIX_BENCH_BUILD/bin/kavrix_accuracy")
    if [[ -n ${libraries[$name]:-} ]]; then
        LD_LIBRARY_PATH=${libraries[$name]} ldd "${run[0]}" | grep -qF "${libraries[$name]}/libkavrix.so.7" ||
            { echo "bench_engines: the engine at $rev is not the one loaded" >&2; exit 1; }
        run=(env LD_LIBRARY_PATH="${libraries[$name]}" "${run[@]}")
    fi
    report=$out/$name.txt
    "${run[@]}" --data "$KAVRIX_PLATES" --settings "$repo/config/KavrixServer.json" \
        --config "$out/$name.json" --out "$out/$name.jsonl" "${args[@]}" >"$report"
    row=$(awk '$1 == "overall"' "$report")
    [[ -n $row ]] || { echo "bench_engines: no overall row for $name" >&2; exit 1; }
    rows+=("$row")
    read -r mean _ <<<"$(cpu_figures "$report")"
    means+=("$mean")
done

# ratio A B: A as a share of B, each "x/y" or one number.
ratio() {
    awk -v c="$1" -v b="$2" 'BEGIN { n = split(c, x, "/"); split(b, y, "/")
        for (i = 1; i <= n; i++) printf "%s%.2f", (i > 1 ? "/" : ""), x[i] / y[i] }'
}

table=$out/figures.md
{
    echo "| config ($(date -u +%Y-%m-%d), one run) | top-1 | top-10 | no plate | CPU ms mean | median / p90 | x ${order[0]}: mean, median / p90 |"
    echo "|---|---|---|---|---|---|---|"
} >"$table"
printf '%-20s %7s %7s %9s %10s %8s %16s %18s\n' config top-1 top-10 no-plate elsewhere "cpu mean" \
    "cpu ms med/p90" "x ${order[0]}"
base=""
base_mean=""
for i in "${!order[@]}"; do
    read -r _ _ top1 top10 _ noplate elsewhere _ _ cpu <<<"${rows[$i]}"
    mean=${means[$i]:-0}
    [[ -n $base ]] || { base=$cpu; base_mean=$mean; }
    shares="$(ratio "$mean" "$base_mean"), $(ratio "$cpu" "$base")"
    printf '%-20s %7s %7s %9s %10s %8s %16s %18s\n' "${order[$i]}" "$top1" "$top10" "$noplate" "$elsewhere" \
        "$mean" "$cpu" "$shares"
    echo "| ${order[$i]} | $top1 | $top10 | $noplate | $mean | ${cpu%/*} / ${cpu#*/} | $shares |" >>"$table"
done
echo "[bench_engines] table: ${table#"$repo"/}" >&2

if [[ -n $readme ]]; then
    doc=$repo/engine/README.md
    grep -q '^<!-- bench_engines table -->$' "$doc" && grep -q '^<!-- end of bench_engines table -->$' "$doc" ||
        { echo "bench_engines: engine/README.md has no bench_engines table markers" >&2; exit 1; }
    awk -v table="$table" '
        /^<!-- bench_engines table -->$/ { print; while ((getline line < table) > 0) print line; skip = 1; next }
        /^<!-- end of bench_engines table -->$/ { skip = 0 }
        !skip' "$doc" >"$doc.new" && mv "$doc.new" "$doc"
    echo "[bench_engines] engine/README.md: the table replaced" >&2
fi
