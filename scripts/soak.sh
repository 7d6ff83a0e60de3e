#!/bin/bash
# Soak: a real-engine KavrixServer under mixed traffic for a bounded time,
# watched for crashes, lost answers, changing readings and growing memory.
# See bench/README.md, "Soak".
#
#   scripts/soak.sh                     10 minutes; builds build-soak/ in Release
#   scripts/soak.sh --minutes 2         a shorter run
#
# Options:
#   --minutes N | --seconds N   length of the traffic (default 10 minutes)
#   --build-dir DIR             use KavrixServer and libkavrix.so.7 already built in
#                               DIR/bin; nothing is built
#   --out DIR                   where the report and the plot go (default bench/out/soak)
#   --concurrency N             clients sending at once (default 12)
#   --engine-config FILE        the engine config the server passes to the engine
#                               (its pathToConfigForLibrary; default: the shipped
#                               config's, the engine's defaults)
#
# Posts photos from $KAVRIX_PLATES (default ../shared/data/plates beside the
# checkout).
#
# Needs python3, gnuplot, jq and curl. The server runs on a free loopback port
# and is always stopped: POST /StopServer, then killed by its pid if it has
# not ended 30 s later. Exit status 0 when the server never crashed, every
# complete request got a reply and every photo was read the same way each
# time; 1 otherwise.
set -euo pipefail

REPO=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$REPO/scripts/common.sh"
DATA=$KAVRIX_PLATES
BUILD=""
OUT=$REPO/bench/out/soak
SECONDS_TOTAL=600
CONCURRENCY=12
ENGINE_CONFIG=""

usage() {
    echo "usage: scripts/soak.sh [--minutes N | --seconds N] [--build-dir DIR] [--out DIR]" \
         "[--concurrency N] [--engine-config FILE]" >&2
    exit 2
}
while (($#)); do
    [[ $# -ge 2 ]] || usage
    case $1 in
        --minutes) SECONDS_TOTAL=$(($2 * 60)) ;;
        --seconds) SECONDS_TOTAL=$2 ;;
        --build-dir) BUILD=$(cd "$2" && pwd) ;;
        --out) OUT=$2 ;;
        --concurrency) CONCURRENCY=$2 ;;
        --engine-config) ENGINE_CONFIG=$(realpath -- "$2") ;;
        *) usage ;;
    esac
    shift 2
done

require_tools soak python3 gnuplot jq curl
require_plates soak

if [[ -z $BUILD ]]; then
    BUILD=$REPO/build-soak
    echo "soak: building KavrixServer and libkavrix.so.7 (Release) in $BUILD"
    cmake -S "$REPO" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DKAVRIX_TESTS=OFF >/dev/null
    if ! log=$(cmake --build "$BUILD" -j2 --target KavrixServer kavrix 2>&1); then
        echo "$log" | tail -n 40 >&2
        echo "soak: build failed in $BUILD" >&2
        exit 1
    fi
fi
for f in "$BUILD/bin/KavrixServer" "$BUILD/bin/libkavrix.so.7"; do
    [[ -e $f ]] || { echo "soak: $f is missing; build it first" >&2; exit 1; }
done
echo "soak: checking the recognition models"
"$REPO/scripts/setup_models.sh" >&2

mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
SERVER_PID=""
PORT=""

post_empty() {
    curl -s -o /dev/null -w '%{http_code}' --max-time 5 -d '' "http://localhost:$PORT$1" || true
}

server_alive() {
    [[ -n $SERVER_PID ]] && kill -0 "$SERVER_PID" 2>/dev/null &&
        ! grep -q '^State:.*Z' "/proc/$SERVER_PID/status" 2>/dev/null
}

# Sets SERVER_END to how the server ended (it must have ended) and forgets it.
SERVER_END=""
reap_server() {
    local rc=0
    wait "$SERVER_PID" 2>/dev/null || rc=$?
    if ((rc > 128)); then
        SERVER_END="soak: the server was killed by signal $((rc - 128)) (SIG$(kill -l $((rc - 128))))"
    else
        SERVER_END="soak: the server exited with status $rc"
    fi
    SERVER_PID=""
}

# Stops the server: /StopServer, then SIGKILL by pid after 30 s. Returns 1
# when it had to be killed; its threads' states and stacks (when gdb is
# there) are then in OUT/server-hang.txt, as a hang at exit rarely repeats.
stop_server() {
    [[ -n $SERVER_PID ]] || return 0
    local answer=none i
    server_alive && answer=$(post_empty /StopServer)
    for ((i = 0; i < 300; i++)); do
        server_alive || break
        sleep 0.1
    done
    if server_alive; then
        echo "soak: the server did not stop in 30 s after /StopServer (answered HTTP $answer);" \
             "killing pid $SERVER_PID" >&2
        {
            local t
            for t in /proc/"$SERVER_PID"/task/*; do
                echo "thread ${t##*/}: $(cut -d' ' -f3 "$t/stat" 2>/dev/null) $(cat "$t/wchan" 2>/dev/null)"
            done
            command -v gdb >/dev/null && gdb -p "$SERVER_PID" -batch -ex 'thread apply all bt' 2>&1
        } >"$OUT/server-hang.txt" || true
        echo "soak: its threads' states and stacks are in $OUT/server-hang.txt" >&2
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
        SERVER_PID=""
        return 1
    fi
    reap_server
    echo "$SERVER_END $((i / 10)).$((i % 10)) s after /StopServer"
}
trap 'stop_server || true' EXIT
trap 'exit 130' INT TERM

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
# The shipped config, on our port, with room in the queue for every client
# and for the jobs of clients that gave up waiting.
jq --argjson port "$PORT" --argjson queue $((CONCURRENCY * 8)) --arg engine "$ENGINE_CONFIG" \
    '. + {port: $port, maxImagesInQueue: $queue}
     + (if $engine == "" then {} else {pathToConfigForLibrary: $engine} end)' \
    "$REPO/config/KavrixServer.json" >"$OUT/server.json"

echo "soak: starting KavrixServer on port $PORT (log: $OUT/server.log)"
"$BUILD/bin/KavrixServer" "$OUT/server.json" >"$OUT/server.log" 2>&1 &
SERVER_PID=$!
for ((i = 0; i < 1200; i++)); do
    [[ $(post_empty /CheckRun) == 200 ]] && break
    server_alive || { echo "soak: the server ended at start-up:" >&2; cat "$OUT/server.log" >&2; exit 1; }
    sleep 0.1
done
[[ $(post_empty /CheckRun) == 200 ]] || { echo "soak: the server did not answer /CheckRun in 120 s" >&2; exit 1; }

COMMIT=$(git -C "$REPO" rev-parse --short HEAD 2>/dev/null || echo unknown)
if [[ -n $(git -C "$REPO" status --porcelain --untracked-files=no 2>/dev/null) ]]; then COMMIT+=" + local changes"; fi
TITLE="Soak: ${SECONDS_TOTAL} s, ${CONCURRENCY} clients, commit $COMMIT, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "soak: driving traffic for ${SECONDS_TOTAL} s"
status=0
python3 -B "$REPO/bench/soak/driver.py" --config "$OUT/server.json" --pid "$SERVER_PID" --data "$DATA" \
    --seconds "$SECONDS_TOTAL" --concurrency "$CONCURRENCY" --out "$OUT" --title "$TITLE" || status=$?

if [[ -n $SERVER_PID ]] && ! server_alive; then
    reap_server
    echo "$SERVER_END" | tee -a "$OUT/summary.txt"
    echo "soak: last lines of the server's log:"
    tail -n 20 "$OUT/server.log"
    status=1
fi
if ! stop_server; then
    echo "soak: the server had to be killed" >>"$OUT/summary.txt"
    status=1
fi
if [[ -s $OUT/soak.tsv ]]; then
    large=$(grep -vc '^#' "$OUT/uploads.tsv" || true)
    gnuplot -e "dir='$OUT'; title='$TITLE'; large=${large:-0}" "$REPO/bench/soak/rss.gp" ||
        echo "soak: gnuplot could not draw $OUT/soak.png" >&2
fi
exit "$status"
