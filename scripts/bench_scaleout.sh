#!/bin/bash
# Scale-out benchmark: end-to-end images per second with real photos through
# HAProxy (configured by deploy/haproxy-config.sh) in front of one and of two
# servers, against one server reached directly; and what the proxy adds to
# the latency of POST /CheckRun. See bench/README.md, "Scale-out".
#
#   scripts/bench_scaleout.sh            about 3 minutes; builds build-bench/ in Release
#   scripts/bench_scaleout.sh --smoke    a few seconds, scripted engine (bench.sh --smoke runs it)
#
# Options:
#   --build-dir DIR        use the programs already built in DIR; nothing is built
#   --out DIR              where the table and plot go (default bench/out;
#                          smoke: DIR/bench-smoke of the build)
#   --seconds N            length of each images-per-second run (default 40)
#   --checkrun-seconds N   length of each /CheckRun latency run (default 10)
#
# Every server and proxy runs on a free loopback port and is stopped by its
# pid before the script ends. Needs haproxy, wrk, gnuplot, jq, curl, python3.
# Exit status 0 when every run got only successful replies.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$REPO/scripts/common.sh"
DATA=$KAVRIX_PLATES
BUILD=""
OUT=""
SMOKE=0
SECONDS_RUN=40
SECONDS_CHECK=10

while (($#)); do
    case $1 in
        --smoke) SMOKE=1 ;;
        --build-dir) BUILD=$(cd "$2" && pwd); shift ;;
        --out) OUT=$2; shift ;;
        --seconds) SECONDS_RUN=$2; shift ;;
        --checkrun-seconds) SECONDS_CHECK=$2; shift ;;
        *) echo "usage: scripts/bench_scaleout.sh [--smoke] [--build-dir DIR] [--out DIR] [--seconds N]" \
                "[--checkrun-seconds N]" >&2
           exit 2 ;;
    esac
    shift
done

require_tools bench_scaleout haproxy wrk gnuplot jq curl python3
require_plates bench_scaleout

if [[ -z $BUILD ]]; then
    BUILD=$KAVRIX_BENCH_BUILD
    bench_build bench_scaleout "KavrixServer, the engine and the scripted engine" KavrixServer kavrix kavrix_scripted
fi
if ((SMOKE)); then
    ENGINE=scripted
    OUT=${OUT:-$BUILD/bench-smoke}
    SECONDS_RUN=1
    SECONDS_CHECK=1
else
    ENGINE=real
    OUT=${OUT:-$REPO/bench/out}
    "$REPO/scripts/setup_models.sh" >&2
fi
mkdir -p "$OUT"

source "$REPO/bench/server/lib.sh"
BENCH_TMP=$(mktemp -d)
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$BENCH_TMP"
}
trap cleanup EXIT

# Photos of every region, interleaved in a fixed pseudo-random order, so the
# first images of a run (all that a slower setup gets through) are a fair
# sample; smoke takes 5.
LIST=$BENCH_TMP/photos.list
find "$DATA" -mindepth 2 -maxdepth 2 -type f \( -name '*.jpg' -o -name '*.jpeg' -o -name '*.png' \) |
    LC_ALL=C sort | shuf --random-source=<(yes) >"$LIST"
if ((SMOKE)); then head -n 5 "$LIST" >"$LIST.head" && mv "$LIST.head" "$LIST"; fi

# The shipped config, on its own port, with room in the queue for every client.
SERVER_CONFIG=$(jq -c '. + {maxImagesInQueue: 1000}' "$REPO/config/KavrixServer.json")

# start_kavrix VAR: starts one server on a free port and sets VAR to the port.
# (Not run in a subshell, so the pid stays in PIDS for the cleanup.)
start_kavrix() {
    local -n port=$1
    port=$(free_port)
    launch_server "$ENGINE" "$SERVER_CONFIG" "$port"
    PIDS+=("$LAUNCHED_PID")
}

# start_proxy VAR NAME PORT...: HAProxy in front of the servers; sets VAR to
# its port.
start_proxy() {
    local -n front=$1
    local name=$2
    shift 2
    front=$(free_port)
    "$REPO/deploy/haproxy-config.sh" --front-port "$front" --servers "$(IFS=,; echo "$*")" >"$BENCH_TMP/$name.cfg"
    haproxy -db -f "$BENCH_TMP/$name.cfg" >"$BENCH_TMP/$name.log" 2>&1 &
    PIDS+=($!)
}

wait_serving() {
    local port=$1 i
    for ((i = 0; i < 1200; i++)); do
        [[ $(post_empty_to "$port" /CheckRun) == 200 ]] && return 0
        sleep 0.1
    done
    echo "bench_scaleout: nothing answers /CheckRun on port $port; logs:" >&2
    tail -n 5 "$BENCH_TMP"/*.log >&2
    exit 1
}

# measure SETUP KIND PORT CONCURRENCY SECONDS WRK_ARGS...: one wrk run, one record.
measure() {
    local setup=$1 kind=$2 port=$3 conc=$4 seconds=$5 r
    shift 5
    echo "[bench_scaleout] $kind: $setup, $conc connections, ${seconds} s" >&2
    r=$(SERVER_PORT=$port run_wrk "$conc" "$seconds" "$conc" "$@")
    jq -c --arg setup "$setup" --arg kind "$kind" --argjson c "$conc" --arg engine "$ENGINE" \
        '{kind: $kind, setup: $setup, concurrency: $c, engine: $engine} + .' <<<"$r" >>"$OUT/scaleout.jsonl"
}

start_kavrix S1
start_kavrix S2
wait_serving "$S1"
wait_serving "$S2"
start_proxy P1 proxy-1 "$S1"
start_proxy P2 proxy-2 "$S1" "$S2"
wait_serving "$P1"
wait_serving "$P2"

: >"$OUT/scaleout.jsonl"
# /CheckRun at one connection, on an idle server: what the proxy adds, with
# the client keeping its connection and with a new connection per request.
for conn in keepalive close; do
    close=$([[ $conn == close ]] && echo 1 || echo 0)
    measure direct "checkrun-$conn" "$S1" 1 "$SECONDS_CHECK" /CheckRun body=none close=$close
    measure "proxy, 2 servers" "checkrun-$conn" "$P2" 1 "$SECONDS_CHECK" /CheckRun body=none close=$close
done
# Images per second, a new connection per request as KavrixClient does. Two
# requests keep one server's engine busy (one runs, one waits); the proxy
# lets each server have two and queues the rest.
measure direct images "$S1" 2 "$SECONDS_RUN" /ImageInference body=files "list=$LIST" close=1
measure "proxy, 1 server" images "$P1" 4 "$SECONDS_RUN" /ImageInference body=files "list=$LIST" close=1
measure "proxy, 2 servers" images "$P2" 4 "$SECONDS_RUN" /ImageInference body=files "list=$LIST" close=1

summary() {
    echo "Scale-out ($ENGINE engine, $(nproc) cores; latency in ms)"
    {
        printf 'measure\tsetup\tconc\treq/s\tp50\tp90\tp99\tbad\n'
        jq -r '[.kind, .setup, .concurrency, (.rps * 100 | round / 100), .p50_ms, .p90_ms, .p99_ms,
                (.bad_http + .bad_status + .socket_errors + .timeouts)] | map(tostring) | join("\t")' \
            "$OUT/scaleout.jsonl"
    } | column -t -s $'\t'
    echo
    jq -rs '
        def rate(s): map(select(.kind == "images" and .setup == s))[0].rps;
        def p50(k; s): map(select(.kind == k and .setup == s))[0].p50_ms;
        (rate("proxy, 2 servers") / rate("direct")) as $two
        | (rate("proxy, 1 server") / rate("direct")) as $one
        | "proxy, 1 server vs direct: \($one * 1000 | round / 1000)x",
          "target: proxy, 2 servers >= 1.8x one server direct: \($two * 1000 | round / 1000)x -> "
          + (if $two >= 1.8 then "met" else "NOT met" end),
          (["keepalive", "close"][] as $c
           | (p50("checkrun-" + $c; "proxy, 2 servers") - p50("checkrun-" + $c; "direct")) as $added
           | "target: the proxy adds <= 0.3 ms to /CheckRun p50 (\($c)): \($added * 1000 | round / 1000) ms -> "
             + (if $added <= 0.3 then "met" else "NOT met" end))' "$OUT/scaleout.jsonl"
}
summary | tee "$OUT/scaleout.txt"

jq -r 'select(.kind == "images") | [.setup, .rps] | map(tostring) | join("\t")' \
    "$OUT/scaleout.jsonl" >"$BENCH_TMP/images.tsv"
jq -r 'select(.kind | startswith("checkrun"))
       | [(.setup | sub("proxy, 2 servers"; "proxy")) + ", " + (.kind | ltrimstr("checkrun-")), .p50_ms]
       | map(tostring) | join("\t")' "$OUT/scaleout.jsonl" >"$BENCH_TMP/checkrun.tsv"
gnuplot -e "data='$BENCH_TMP'; out='$OUT'; engine='$ENGINE'" "$REPO/bench/server/scaleout.gp"
echo "table: $OUT/scaleout.txt, records: $OUT/scaleout.jsonl, plot: $OUT/scaleout.png"

bad=$(jq -s 'map(.bad_http + .bad_status + .socket_errors + .timeouts + (if .ok == 0 then 1 else 0 end)) | add' \
    "$OUT/scaleout.jsonl")
if ((bad > 0)); then
    echo "bench_scaleout: $bad failed or refused requests (see the 'bad' column)" >&2
    exit 1
fi
