#!/bin/bash
# Starts N KavrixServer processes on consecutive loopback ports and HAProxy in
# front of them on one port, and runs until stopped (Ctrl-C or SIGTERM); then
# stops HAProxy and every server (POST /StopServer, killed by pid if one has
# not ended 30 s later).
#
#   deploy/scaleout.sh -n 2 --front-port 8080 --first-port 8081
#
# Options (defaults in brackets):
#   -n N                  servers [2]; about one per core, see README.md
#   --front-port P        the port clients use [8080]
#   --first-port P        the first server's port; the others follow [front + 1]
#   --config FILE         server config each server starts from, its "port"
#                         replaced [/etc/kavrix/default.json if present, else
#                         config/KavrixServer.json of this checkout]
#   --server PATH         KavrixServer [on PATH, else in the installed tree or
#                         the build tree around this script]
#   --run-dir DIR         where configs and logs go [a new temporary folder]
# Any other option goes to haproxy-config.sh (e.g. --bind 0.0.0.0).
#
# Prints "[scaleout] ready" once HAProxy runs. This script does not restart
# a server that dies: HAProxy takes it out of rotation and retries its
# requests elsewhere; under systemd, kavrix@.service restarts it.
# Needs haproxy, jq and curl.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
count=2
front=8080
first=""
config=""
server=""
run_dir=""
proxy_options=()

while (($#)); do
    [[ $# -ge 2 ]] || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//' >&2; exit 2; }
    case $1 in
        -n) count=$2 ;;
        --front-port) front=$2 ;;
        --first-port) first=$2 ;;
        --config) config=$2 ;;
        --server) server=$2 ;;
        --run-dir) run_dir=$2 ;;
        *) proxy_options+=("$1" "$2") ;;
    esac
    shift 2
done
first=${first:-$((front + 1))}

die() { echo "scaleout: $*" >&2; exit 1; }
for tool in haproxy jq curl; do
    command -v "$tool" >/dev/null || die "$tool is not installed"
done

find_server() {
    local candidate
    for candidate in "$(command -v KavrixServer || true)" "$here/../../../bin/KavrixServer" \
                     "$here/../build/bin/KavrixServer"; do
        [[ -n $candidate && -x $candidate ]] && { echo "$candidate"; return; }
    done
    die "KavrixServer not found; pass --server PATH"
}
server=${server:-$(find_server)}
if [[ -z $config ]]; then
    config=/etc/kavrix/default.json
    [[ -f $config ]] || config=$here/../config/KavrixServer.json
fi
[[ -f $config ]] || die "no server config at $config"
if [[ -z $run_dir ]]; then run_dir=$(mktemp -d "${TMPDIR:-/tmp}/kavrix-scaleout.XXXXXX"); fi
mkdir -p "$run_dir"

server_pids=()
ports=()
proxy_pid=""

check_run() {
    [[ $(curl -s -o /dev/null -w '%{http_code}' --max-time 2 -d '' "http://localhost:$1/CheckRun" || true) == 200 ]]
}

stop_all() {
    [[ -n $proxy_pid ]] && kill "$proxy_pid" 2>/dev/null && wait "$proxy_pid" 2>/dev/null || true
    local i pid deadline
    for i in "${!server_pids[@]}"; do
        curl -s -o /dev/null --max-time 5 -d '' "http://localhost:${ports[$i]}/StopServer" || true
    done
    for pid in "${server_pids[@]}"; do
        for ((deadline = 300; deadline > 0; deadline--)); do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
}
trap stop_all EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

for ((i = 0; i < count; i++)); do
    port=$((first + i))
    jq --argjson port "$port" '.port = $port' "$config" >"$run_dir/server-$port.json"
    "$server" "$run_dir/server-$port.json" >"$run_dir/server-$port.log" 2>&1 &
    server_pids+=($!)
    ports+=("$port")
done
# The real engine loads its models in a few seconds; a server that ended at
# once could not start (its log says why).
for i in "${!ports[@]}"; do
    for ((tries = 0; tries < 1200; tries++)); do
        check_run "${ports[$i]}" && break
        kill -0 "${server_pids[$i]}" 2>/dev/null ||
            die "the server on port ${ports[$i]} ended at start-up: $(cat "$run_dir/server-${ports[$i]}.log")"
        sleep 0.1
    done
    check_run "${ports[$i]}" || die "the server on port ${ports[$i]} did not answer /CheckRun in 120 s"
done

"$here/haproxy-config.sh" --front-port "$front" --servers "$(IFS=,; echo "${ports[*]}")" \
    "${proxy_options[@]}" >"$run_dir/haproxy.cfg"
haproxy -c -q -f "$run_dir/haproxy.cfg" || die "HAProxy refused $run_dir/haproxy.cfg"
haproxy -db -f "$run_dir/haproxy.cfg" >"$run_dir/haproxy.log" 2>&1 &
proxy_pid=$!
for ((tries = 0; tries < 100; tries++)); do
    check_run "$front" && break
    kill -0 "$proxy_pid" 2>/dev/null || die "HAProxy ended at start-up: $(cat "$run_dir/haproxy.log")"
    sleep 0.1
done
check_run "$front" || die "HAProxy on port $front did not answer /CheckRun in 10 s"
echo "[scaleout] $count servers on ports ${ports[0]}..${ports[-1]} behind port $front (files in $run_dir)"
echo "[scaleout] ready"
wait "$proxy_pid" || true
proxy_pid=""
die "HAProxy ended; see $run_dir/haproxy.log"
