#!/bin/bash
# Server benchmarks: what the HTTP front end and the job pipeline add on top of
# the recognition engine. See bench/README.md, "Server benchmarks".
#
#   scripts/bench.sh                   full run, about 18 minutes (the last 3: the
#                                      scale-out section, scripts/bench_scaleout.sh)
#   scripts/bench.sh --smoke           a few seconds, scripted engine only (run by ctest)
#
# Builds what it needs in Release, in build-bench/ (or $KAVRIX_BUILD_DIR),
# the build scripts/bench_accuracy.sh uses too. Reads the plate photos from
# $KAVRIX_PLATES (default ../shared/data/plates beside the checkout).
#
# Options:
#   --build-dir DIR   use the programs already built in DIR; nothing is built
#   --out DIR         where tables and plots go (default bench/out; smoke:
#                     DIR/bench-smoke of the build)
#   --seconds N       length of each overhead run (default 10)
#   --e2e-seconds N   length of each end-to-end run (default 40)
#   --engine-times FILE
#                     take the engine-alone times from FILE (per-image records
#                     of kavrix_accuracy, e.g. bench/out/accuracy.jsonl)
#                     instead of measuring each region just before its
#                     end-to-end runs; quicker, but only fair when FILE was
#                     measured on an equally loaded machine
#
# Needs wrk, gnuplot, jq, curl, python3 and haproxy. Every server is started on a free
# loopback port and stopped (killed by its pid if it will not stop) before the
# script ends. Exit status: 0 when every run got only successful replies.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$REPO/scripts/common.sh"
DATA=$KAVRIX_PLATES
BUILD=""
OUT=""
SMOKE=0
SECONDS_OVERHEAD=10
SECONDS_E2E=40
ENGINE_TIMES_FROM=""

while (($#)); do
    case $1 in
        --smoke) SMOKE=1 ;;
        --build-dir) BUILD=$(cd "$2" && pwd); shift ;;
        --out) OUT=$2; shift ;;
        --seconds) SECONDS_OVERHEAD=$2; shift ;;
        --e2e-seconds) SECONDS_E2E=$2; shift ;;
        --engine-times) ENGINE_TIMES_FROM=$(realpath "$2"); shift ;;
        *) echo "usage: scripts/bench.sh [--smoke] [--build-dir DIR] [--out DIR] [--seconds N]" \
                "[--e2e-seconds N] [--engine-times FILE]" >&2
           exit 2 ;;
    esac
    shift
done

require_tools bench wrk gnuplot jq curl python3
# Every run posts photos, the smoke run too.
require_plates bench

if [[ -z $BUILD ]]; then
    BUILD=$KAVRIX_BENCH_BUILD
    if ((SMOKE)); then
        bench_build bench "KavrixServer and the scripted engine" KavrixServer kavrix_scripted
    else
        bench_build bench "KavrixServer, the engine, the scripted engine and kavrix_accuracy" \
            KavrixServer kavrix kavrix_scripted kavrix_accuracy
    fi
fi
needed=("$BUILD/bin/KavrixServer" "$BUILD/tests/scripted/libkavrix.so.7")
# The real engine's runs also need the engine-alone benchmark and the models.
((SMOKE)) || needed+=("$BUILD/bin/kavrix_accuracy")
for f in "${needed[@]}"; do
    [[ -e $f ]] || { echo "bench: $f is missing; build it first" >&2; exit 1; }
done
((SMOKE)) || "$REPO/scripts/setup_models.sh" >&2

if ((SMOKE)); then
    OUT=${OUT:-$BUILD/bench-smoke}
    SECONDS_OVERHEAD=1
    SECONDS_E2E=1
    CONCURRENCIES=(1)
    E2E_CONCURRENCIES=(1)
    REGIONS=(us)
    E2E_ENGINE=scripted
else
    OUT=${OUT:-$REPO/bench/out}
    CONCURRENCIES=(1 8 32)
    # One worker runs the engine: 1 shows the latency of a lone request, 2
    # keeps the next job queued so the engine never waits for the network.
    E2E_CONCURRENCIES=(1 2)
    REGIONS=(us eu br)
    E2E_ENGINE=real
fi
mkdir -p "$OUT"
ENGINE_TIMES=""

source "$REPO/bench/server/lib.sh"
BENCH_TMP=$(mktemp -d)
trap bench_cleanup EXIT

# The region's photos, one path a line, in file-name order; smoke takes 5.
image_list() {
    local list=$BENCH_TMP/$1.list
    find "$DATA/$1" -maxdepth 1 -type f \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.png' \) | LC_ALL=C sort >"$list"
    if ((SMOKE)); then head -n 5 "$list" >"$list.head" && mv "$list.head" "$list"; fi
    echo "$list"
}

# The accuracy benchmark's per-image records from the given files, without
# lines that do not parse (a run cut short leaves half a line).
load_engine_times() {
    ENGINE_TIMES=$BENCH_TMP/engine-times.jsonl
    : >"$ENGINE_TIMES"
    local f
    for f in "$@"; do
        if [[ -s $f ]]; then jq -cR 'fromjson? // empty' "$f" >>"$ENGINE_TIMES"; fi
    done
}

# Engine-alone milliseconds for the first N requests of a run, which cycle
# through LIST from its top: the same images in the same numbers. Empty when
# the accuracy records lack one of them.
engine_ms_for() {
    local region=$1 list=$2 n=$3
    [[ -s $ENGINE_TIMES ]] || return 0
    jq -n --slurpfile acc "$ENGINE_TIMES" --rawfile list "$list" --argjson n "$n" --arg region "$region" '
        ($acc | group_by(.file) | map({key: .[0].file, value: (map(.ms) | add / length)}) | from_entries) as $ms
        | ($list | split("\n") | map(select(. != "") | $region + "/" + (split("/") | last))) as $files
        | [range(0; $n) | $ms[$files[. % ($files | length)]]]
        | if length == 0 or any(.[]; . == null) then empty else add end'
}

# Engine-alone times of one region, measured just before and just after its
# end-to-end runs and averaged per image: the machine is shared, and its load
# drifts within minutes.
measure_engine_alone() {
    local region=$1 when=$2
    [[ -n $ENGINE_TIMES_FROM ]] && return 0
    "$BUILD/bin/kavrix_accuracy" --data "$DATA" --regions "$region" \
        --out "$OUT/engine-alone-$region-$when.jsonl" >"$OUT/engine-alone-$region-$when.txt"
}

overhead_runs() {
    local config='{"versionKVS":1,"plateTemplates":[],"maxImagesInQueue":1000,"mode":0}'
    local conc conn route body threads lines r
    : >"$OUT/overhead.jsonl"
    for conc in "${CONCURRENCIES[@]}"; do
        # One connection per wrk thread: post.lua times each request itself.
        threads=$conc
        for conn in close keepalive; do
            # Both routes on the same server, one after the other.
            start_server scripted "$config"
            lines=""
            for route in CheckRun ImageInference; do
                body=none
                [[ $route == ImageInference ]] && body=bytes
                r=$(run_wrk "$conc" "$SECONDS_OVERHEAD" "$threads" "/$route" \
                    body=$body close=$([[ $conn == close ]] && echo 1 || echo 0))
                lines+=$(jq -c --arg route "/$route" --arg conn "$conn" --argjson c "$conc" \
                    '{route: $route, conn: $conn, concurrency: $c} + .' <<<"$r")$'\n'
            done
            stop_server
            jq -c --argjson hwm "$SERVER_HWM_KB" '. + {peak_rss_kb: $hwm}' <<<"$lines" >>"$OUT/overhead.jsonl"
        done
    done
}

e2e_runs() {
    local region list conc r n engine_ms config runs
    : >"$OUT/e2e.jsonl"
    for region in "${REGIONS[@]}"; do
        list=$(image_list "$region")
        if [[ $E2E_ENGINE == real ]]; then measure_engine_alone "$region" before; fi
        # The settings of the accuracy benchmark: the engine's own defaults,
        # the region's template and the expanded result.
        config=$(jq -nc --arg t "$region" '{versionKVS: 1, plateTemplates: [$t], maxImagesInQueue: 1000,
            expandedResult: 1, detectConfThresh: 0.25, minPlateHeight: 12, minPlateWidth: 50,
            minSymbolsPlate: 6, maxSymbolsPlate: 15}')
        runs=$BENCH_TMP/runs-$region.jsonl
        : >"$runs"
        for conc in "${E2E_CONCURRENCIES[@]}"; do
            start_server "$E2E_ENGINE" "$config"
            # A new connection per request, as KavrixClient does.
            r=$(run_wrk "$conc" "$SECONDS_E2E" "$conc" /ImageInference body=files "list=$list" close=1)
            stop_server
            jq -c --arg region "$region" --argjson c "$conc" --argjson hwm "$SERVER_HWM_KB" \
                --argjson images "$(wc -l <"$list")" \
                '{region: $region, concurrency: $c, images_in_set: $images} + . + {peak_rss_kb: $hwm}' \
                <<<"$r" >>"$runs"
        done
        if [[ $E2E_ENGINE == real ]]; then
            measure_engine_alone "$region" after
            if [[ -n $ENGINE_TIMES_FROM ]]; then
                load_engine_times "$ENGINE_TIMES_FROM"
            else
                load_engine_times "$OUT/engine-alone-$region-before.jsonl" "$OUT/engine-alone-$region-after.jsonl"
            fi
        fi
        while read -r r; do
            engine_ms=""
            n=$(jq .ok <<<"$r")
            if [[ $E2E_ENGINE == real ]]; then engine_ms=$(engine_ms_for "$region" "$list" "$n"); fi
            jq -c --argjson engine "${engine_ms:-null}" '. + {engine_ms_sum: $engine,
                engine_rate: (if $engine then .ok / ($engine / 1000) else null end)}' <<<"$r" >>"$OUT/e2e.jsonl"
        done <"$runs"
    done
}

print_overhead() {
    echo
    echo "Server overhead (scripted engine at zero cost; latency in ms; RSS = server's peak, MB)"
    {
        printf 'route\tconnection\tconc\treq/s\tp50\tp90\tp99\tbad\tRSS\n'
        jq -r '[.route, .conn, .concurrency, (.rps | floor), .p50_ms, .p90_ms, .p99_ms,
                (.bad_http + .bad_status + .socket_errors + .timeouts), (.peak_rss_kb / 1024 * 10 | round / 10)]
               | map(tostring) | join("\t")' "$OUT/overhead.jsonl"
    } | column -t -s $'\t'
}

print_e2e() {
    echo
    echo "End to end ($E2E_ENGINE engine; latency in ms; engine = engine-alone mean of the same images;"
    echo "share = the part of the client's mean latency outside the server-reported timePeriod)"
    {
        printf 'region\tconc\timages\timg/s\tengine img/s\tratio\tp50\tp90\tp99\tmean\ttimePeriod\tengine\tshare\tbad\tRSS\n'
        jq -r '(if .engine_ms_sum then .engine_ms_sum / .ok else null end) as $engine
               | [.region, .concurrency, .ok, (.rps * 100 | round / 100),
                (if .engine_rate then (.engine_rate * 100 | round / 100) else "-" end),
                (if .engine_rate then (.rps / .engine_rate * 1000 | round / 1000) else "-" end),
                .p50_ms, .p90_ms, .p99_ms, .mean_ms, .time_period_mean_ms,
                (if $engine then ($engine * 10 | round / 10) else "-" end),
                (if .time_period_mean_ms then ((.mean_ms - .time_period_mean_ms) / .mean_ms * 1000 | round / 10 | tostring) + "%"
                 else "-" end),
                (.bad_http + .bad_status + .socket_errors + .timeouts), (.peak_rss_kb / 1024 * 10 | round / 10)]
               | map(tostring) | join("\t")' "$OUT/e2e.jsonl"
    } | column -t -s $'\t'
}

# Verdicts on the two targets, written to targets.txt as well.
check_targets() {
    echo
    jq -rs '
        def p50(route; conn): map(select(.route == route and .conn == conn and .concurrency == 1))[0].p50_ms;
        ["close", "keepalive"][] as $conn
        | (p50("/ImageInference"; $conn)) as $inf | (p50("/CheckRun"; $conn)) as $chk
        | select($inf != null and $chk != null)
        | "target: /ImageInference p50 <= /CheckRun p50 + 1.2 ms at concurrency 1 (\($conn)): "
          + "\($inf) <= \($chk + 1.2 | . * 1000 | round / 1000) -> "
          + (if $inf <= $chk + 1.2 then "met" else "NOT met" end)' "$OUT/overhead.jsonl"
    jq -rs '
        group_by(.concurrency)[]
        | select(all(.[]; .engine_ms_sum != null))
        | (map(.ok) | add) as $n | (map(.seconds) | add) as $s | (map(.engine_ms_sum) | add) as $e
        | ($n / $s) as $rate | ($n / ($e / 1000)) as $engine
        | "target: end-to-end rate >= 95 % of engine alone (concurrency \(.[0].concurrency)): "
          + "\($rate * 100 | round / 100) img/s vs \($engine * 100 | round / 100) img/s = "
          + "\($rate / $engine * 1000 | round / 10) % -> " + (if $rate >= 0.95 * $engine then "met" else "NOT met" end)' \
        "$OUT/e2e.jsonl"
}

plots() {
    local route conn
    for route in CheckRun ImageInference; do
        for conn in close keepalive; do
            jq -r --arg r "/$route" --arg c "$conn" 'select(.route == $r and .conn == $c)
                | [.concurrency, .rps, .p50_ms, .p90_ms, .p99_ms] | map(tostring) | join("\t")' \
                "$OUT/overhead.jsonl" >"$BENCH_TMP/$route-$conn.tsv"
        done
    done
    jq -r '[.region + " c" + (.concurrency | tostring), .mean_ms, (.time_period_mean_ms // 0),
            (if .engine_ms_sum then .engine_ms_sum / .ok else 0 end), .rps, (.engine_rate // 0)]
           | map(tostring) | join("\t")' "$OUT/e2e.jsonl" >"$BENCH_TMP/e2e.tsv"
    gnuplot -e "data='$BENCH_TMP'; out='$OUT'" "$REPO/bench/server/plots.gp"
}

overhead_runs
e2e_runs
{
    print_overhead
    print_e2e
    check_targets
} | tee "$OUT/summary.txt"
plots
echo
echo "tables: $OUT/overhead.jsonl $OUT/e2e.jsonl $OUT/summary.txt; plots: $OUT/*.png"

# Several servers behind HAProxy, on the same build and photos.
echo
scaleout=(--build-dir "$BUILD" --out "$OUT" --seconds "$SECONDS_E2E" --checkrun-seconds "$SECONDS_OVERHEAD")
((SMOKE)) && scaleout+=(--smoke)
scaleout_status=0
"$REPO/scripts/bench_scaleout.sh" "${scaleout[@]}" || scaleout_status=$?

# Refusals, error statuses or broken connections make every figure above
# meaningless, so they fail the run (and the smoke test).
bad=$(jq -s 'map(.bad_http + .bad_status + .socket_errors + .timeouts + (if .ok == 0 then 1 else 0 end)) | add' \
    "$OUT/overhead.jsonl" "$OUT/e2e.jsonl")
if ((bad > 0)); then
    echo "bench: $bad failed or refused requests (see the 'bad' columns)" >&2
    exit 1
fi
exit "$scaleout_status"
