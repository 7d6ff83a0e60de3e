# Functions for scripts/bench.sh: start and stop KavrixServer on a free
# loopback port, and run wrk against it. Sourced, not run.
#
# One server at a time: SERVER_PID and SERVER_PORT describe it, and
# bench_cleanup (installed as an EXIT trap by the caller) kills it by its pid
# if the run ends early.

SERVER_PID=""
SERVER_PORT=""
SERVER_HWM_KB=""
BENCH_TMP=""

bench_cleanup() {
    if [[ -n $SERVER_PID ]] && kill -0 "$SERVER_PID" 2>/dev/null; then
        kill -KILL "$SERVER_PID" 2>/dev/null || true
        wait "$SERVER_PID" 2>/dev/null || true
    fi
    [[ -n $BENCH_TMP ]] && rm -rf "$BENCH_TMP"
    return 0
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# POST with an empty body, its length said (curl -d '').
post_empty() {
    post_empty_to "$SERVER_PORT" "$1"
}

# post_empty_to PORT PATH: the same, to any port (several servers, a proxy).
post_empty_to() {
    curl -s -o /dev/null -w '%{http_code}' --max-time 5 -d '' "http://localhost:$1$2" || true
}

# launch_server ENGINE CONFIG_JSON PORT: starts a server in the background on
# PORT and sets LAUNCHED_PID; its config and log are BENCH_TMP/server-PORT.*.
# ENGINE is as for start_server.
launch_server() {
    local engine=$1 config=$2 port=$3 env=()
    jq -c --argjson port "$port" '. + {port: $port}' <<<"$config" >"$BENCH_TMP/server-$port.json"
    [[ $engine == scripted ]] && env=(LD_LIBRARY_PATH="$BUILD/tests/scripted")
    env "${env[@]}" "$BUILD/bin/KavrixServer" "$BENCH_TMP/server-$port.json" >"$BENCH_TMP/server-$port.log" 2>&1 &
    LAUNCHED_PID=$!
}

# start_server ENGINE CONFIG_JSON: ENGINE is "scripted" (the test build of the
# engine library, chosen by LD_LIBRARY_PATH) or "real" (the one beside the
# binary). CONFIG_JSON is the config without "port". Waits until POST
# /CheckRun answers; model loading makes the real engine slow to start.
start_server() {
    local engine=$1 config=$2
    SERVER_PORT=$(free_port)
    launch_server "$engine" "$config" "$SERVER_PORT"
    SERVER_PID=$LAUNCHED_PID
    local i
    for ((i = 0; i < 1200; i++)); do
        [[ $(post_empty /CheckRun) == 200 ]] && return 0
        if ! kill -0 "$SERVER_PID" 2>/dev/null; then break; fi
        sleep 0.1
    done
    echo "bench: server did not start ($engine engine):" >&2
    cat "$BENCH_TMP/server-$SERVER_PORT.log" >&2
    return 1
}

# Reads the server's peak resident size into SERVER_HWM_KB, then stops it
# through /StopServer; kills it only when it does not end within 30 s.
stop_server() {
    # A server that has ended is gone from /proc, or a zombie without VmHWM.
    SERVER_HWM_KB=$(awk '/^VmHWM:/ {print $2}' "/proc/$SERVER_PID/status" 2>/dev/null || true)
    if [[ -z $SERVER_HWM_KB ]]; then
        echo "bench: the server ended during the run:" >&2
        cat "$BENCH_TMP/server-$SERVER_PORT.log" >&2
        return 1
    fi
    post_empty /StopServer >/dev/null
    local i
    for ((i = 0; i < 300; i++)); do
        kill -0 "$SERVER_PID" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$SERVER_PID" 2>/dev/null; then
        echo "bench: server did not stop on /StopServer; killing it" >&2
        kill -KILL "$SERVER_PID"
    fi
    wait "$SERVER_PID" 2>/dev/null || true
    SERVER_PID=""
}

# run_wrk CONCURRENCY SECONDS THREADS PATH SCRIPT_ARGS...: one wrk run against
# the current server; prints the script's JSON line.
run_wrk() {
    local conc=$1 seconds=$2 threads=$3 path=$4
    shift 4
    local out status=0
    # wrk says why it could not run (a refused connection, say) on its error
    # stream, before it prints anything else.
    out=$(wrk -t "$threads" -c "$conc" -d "${seconds}s" --timeout 60s \
        -s "$REPO/bench/server/post.lua" "http://localhost:$SERVER_PORT$path" -- "threads=$threads" "$@" 2>"$BENCH_TMP/wrk.err") ||
        status=$?
    if ! grep -q '^KAVRIX_RESULT ' <<<"$out"; then
        echo "bench: wrk gave no result (port $SERVER_PORT$path, exit status $status):" >&2
        echo "$out" >&2
        cat "$BENCH_TMP/wrk.err" >&2
        return 1
    fi
    sed -n 's/^KAVRIX_RESULT //p' <<<"$out"
}
