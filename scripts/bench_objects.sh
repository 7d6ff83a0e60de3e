#!/bin/bash
# What looking for vehicles and persons finds and costs: runs kavrix_accuracy
# on the labelled photos with the shipped server settings (detection on, as a
# server gives the engine by default) and then with detectConfVehicle and
# detectConfPerson above 1 (detection off), for the engine's defaults and for
# the same engine on the OpenCV runtime (a site without libtorch), one after
# the other in one run.
#
#   scripts/bench_objects.sh [kavrix_accuracy options]    e.g. --limit 10
#
# Prints, per config, the vehicles-and-persons table of the "on" run (photos
# with a vehicle, vehicles per photo, annotated plates read right that lie
# inside a reported vehicle) and the CPU per photo both ways: mean, median
# and p90, and what detection adds to the mean. Ratios from one run compare;
# figures from different runs on a shared machine do not.
# Per-run readings go to bench/out/objects/<config>-<on|off>.jsonl.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates bench_objects

"$repo/scripts/setup_models.sh"
bench_build bench_objects "kavrix_accuracy" kavrix_accuracy

out=$repo/bench/out/objects
mkdir -p "$out"
models=$(realpath "$repo/models")
declare -A configs=(
    [default]="{\"modelDir\":\"$models\"}"
    [opencv]="{\"modelDir\":\"$models\",\"runtime\":\"opencv\"}"
)
# The server's own settings, and the same with both detections off.
sed 's|^{|{"detectConfVehicle": 2, "detectConfPerson": 2,|' "$repo/config/KavrixServer.json" >"$out/off.json"
declare -A settings=([on]="$repo/config/KavrixServer.json" [off]="$out/off.json")

summary=()
for config in default opencv; do
    echo "${configs[$config]}" >"$out/$config.json"
    for way in on off; do
        echo "[bench_objects] $config, detection $way" >&2
        "$KAVRIX_BENCH_BUILD/bin/kavrix_accuracy" --data "$KAVRIX_PLATES" --settings "${settings[$way]}" \
            --config "$out/$config.json" --out "$out/$config-$way.jsonl" "$@" >"$out/$config-$way.txt"
    done
    echo "== $config: vehicles and persons (detection on)"
    sed -n '/^vehicles and persons/,/^all /p' "$out/$config-on.txt"
    read -r on_mean on_spread <<<"$(cpu_figures "$out/$config-on.txt")"
    read -r off_mean off_spread <<<"$(cpu_figures "$out/$config-off.txt")"
    summary+=("$(awk -v c="$config" -v a="$on_mean" -v b="$on_spread" -v d="$off_mean" -v e="$off_spread" 'BEGIN {
        printf "%-8s %12.1f/%-9s %12.1f/%-9s %+9.1f%%", c, a, b, d, e, 100 * (a - d) / d }')")
done
echo
printf '%-8s %22s %22s %10s\n' config "cpu ms on mean/med/p90" "off mean/med/p90" "mean +"
printf '%s\n' "${summary[@]}"
