#!/usr/bin/env bash
# Installs what is missing, builds in Release and runs the server in the
# foreground: scripts/run.sh [config json] (default config/KavrixServer.json).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
config=${1:-$root/config/KavrixServer.json}

bash "$root/scripts/deps.sh"
bash "$root/scripts/setup_models.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release -DKAVRIX_TESTS=OFF >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target KavrixServer kavrix KavrixClient KavrixRead
port=$(grep -o '"port"[^,}]*' "$config" | grep -o '[0-9]*' || true)
echo "[run] KavrixServer on localhost:${port:-8080} with $config (POST /StopServer to stop)"
exec "$root/build/bin/KavrixServer" "$config"
