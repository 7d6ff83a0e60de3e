#!/bin/bash
# Writes a HAProxy config for KavrixServer processes on this host to standard
# output, from haproxy.cfg.in beside this script.
#
#   deploy/haproxy-config.sh --front-port 8080 --servers 8081,8082 > kavrix.cfg
#   haproxy -c -f kavrix.cfg && haproxy -f kavrix.cfg
#
# Options (defaults in brackets):
#   --front-port N        the port clients use (required)
#   --servers P1,P2,...   the servers' ports (required)
#   --bind ADDR           address of the front port [127.0.0.1]; 0.0.0.0 or
#                         :: to take clients from other hosts
#   --server-address A    address the servers listen on [the first address
#                         "localhost" resolves to, as the server binds it]
#   --server-maxconn N    requests one server gets at once [2: one in the
#                         engine, one ready behind it]
#   --max-body BYTES      largest upload [33554432]
#   --max-header BYTES    largest header block [16384]
#   --bufsize BYTES       uploads up to about this size are retried on another
#                         server when theirs dies mid-job [524288]
#   --maxconn N           client connections the proxy holds [512]
#   --check-interval T    health check period, HAProxy time [1s]
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
template=$here/haproxy.cfg.in
front=""
servers=""
bind=127.0.0.1
server_address=""
server_maxconn=2
max_body=33554432
max_header=16384
bufsize=524288
maxconn=512
check_interval=1s

usage() {
    sed -n '2,/^set -e/p' "${BASH_SOURCE[0]}" | sed '$d; s/^# \{0,1\}//' >&2
    exit 2
}
while (($#)); do
    [[ $# -ge 2 ]] || usage
    case $1 in
        --front-port) front=$2 ;;
        --servers) servers=$2 ;;
        --bind) bind=$2 ;;
        --server-address) server_address=$2 ;;
        --server-maxconn) server_maxconn=$2 ;;
        --max-body) max_body=$2 ;;
        --max-header) max_header=$2 ;;
        --bufsize) bufsize=$2 ;;
        --maxconn) maxconn=$2 ;;
        --check-interval) check_interval=$2 ;;
        *) usage ;;
    esac
    shift 2
done
[[ -n $front && -n $servers ]] || usage

if [[ -z $server_address ]]; then
    server_address=$(getent ahosts localhost | awk 'NR == 1 { print $1 }')
    server_address=${server_address:-127.0.0.1}
fi
# HAProxy writes an IPv6 address in brackets before its port.
[[ $server_address == *:* ]] && server_address="[$server_address]"
[[ $bind == *:* ]] && bind="[$bind]"

lines=""
i=0
IFS=, read -ra ports <<<"$servers"
for port in "${ports[@]}"; do
    i=$((i + 1))
    lines+="    server kavrix$i $server_address:$port"$'\n'
done

sed -e "s|@FRONT_PORT@|$front|" -e "s|@BIND@|$bind|" \
    -e "s|@SERVER_MAXCONN@|$server_maxconn|g" -e "s|@MAX_BODY_BYTES@|$max_body|" \
    -e "s|@MAX_HEADER_BYTES@|$max_header|" -e "s|@BUFSIZE@|$bufsize|" \
    -e "s|@GLOBAL_MAXCONN@|$maxconn|" -e "s|@CHECK_INTERVAL@|$check_interval|" \
    -e '/^@SERVERS@$/d' "$template"
printf '%s' "$lines"
