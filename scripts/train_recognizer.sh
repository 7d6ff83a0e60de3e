#!/bin/bash
# Trains the small plate reader from scratch, once per seed, and replaces
# engine/trained/plate_rec.onnx, plate_rec_2.onnx and plate_rec_3.onnx (the
# engine averages the three networks' doubtful reads, the first leading).
#
#   scripts/train_recognizer.sh [--steps N] [--seeds S,S,S] [--out-dir DIR]
#
# Defaults: 6000 steps, seeds 7,11,13 (the first seed's network is
# plate_rec.onnx), engine/trained/. The seeds train side by side, one nice'd
# thread each: about 27 minutes on a 15-core machine with 3 cores free, 46
# minutes per seed one after the other on a 2-core one. Same steps and seed give
# the same weights. Installs the Debian packages it needs (skipped when
# present) and the PP-OCRv4 models it compares against, builds the tool that
# cuts plates from the detector's lines (build-bench/), trains in a temporary
# folder, exports to ONNX, checks OpenCV loads it with the same readings, then
# prints the validation figures of each network and of PP-OCRv4, and the time.
# Reads the photos from $KAVRIX_PLATES and the crops from $KAVRIX_PLATE_CROPS
# (default: ../shared/data beside the checkout). Not part of CI or the tests.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates train_recognizer
export KAVRIX_PLATES

steps=6000 seeds=7,11,13 out_dir=$repo/engine/trained
while [[ $# -gt 0 ]]; do
    case $1 in
        --steps) steps=$2; shift 2 ;;
        --seeds) seeds=$2; shift 2 ;;
        --out-dir) out_dir=$(realpath -m -- "$2"); shift 2 ;;
        *) echo "train_recognizer: unknown option $1 (--steps N, --seeds S,S,S, --out-dir DIR)" >&2; exit 2 ;;
    esac
done
IFS=, read -r -a seed_list <<<"$seeds"
# The engine's names for the networks of the first, second and third seed.
names=(plate_rec.onnx plate_rec_2.onnx plate_rec_3.onnx)
[[ ${#seed_list[@]} -ge 1 && ${#seed_list[@]} -le ${#names[@]} ]] ||
    { echo "train_recognizer: --seeds takes 1 to ${#names[@]} seeds" >&2; exit 2; }

packages=(python3-torch python3-numpy python3-pil python3-onnx python3-opencv
          fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-roboto-unhinted)
install_missing train_recognizer "${packages[@]}"
"$repo/scripts/setup_models.sh"
# The engine's own detector cuts the photos the way it will show plates to the reader.
bench_build train_recognizer "the detector line tool" kavrix_detector_lines

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$repo/train"
# Debian's python, where the packages above are; one thread, as the machine is shared.
py=(nice -n 10 /usr/bin/python3)
started=$(date +%s)
train_one() {
    local seed=$1 dir=$work/seed$1
    mkdir -p "$dir"
    "${py[@]}" train.py --steps "$steps" --seed "$seed" --out "$dir" \
        --lines-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_detector_lines" >"$dir/train.log" 2>&1
}
pids=()
for seed in "${seed_list[@]}"; do
    echo "[train_recognizer] training $steps steps, seed $seed (log: $work/seed$seed/train.log)"
    train_one "$seed" &
    pids+=($!)
done
for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "train_recognizer: seed ${seed_list[$i]} failed:" >&2
                             tail -5 "$work/seed${seed_list[$i]}/train.log" >&2; exit 1; }
done
mkdir -p "$out_dir"
for i in "${!seed_list[@]}"; do
    out=$out_dir/${names[$i]}
    "${py[@]}" export.py "$work/seed${seed_list[$i]}/last.pt" "$out"
    "${py[@]}" evaluate.py --model "$out" --lines-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_detector_lines"
    echo "[train_recognizer] wrote $out ($(stat -c %s "$out") bytes), seed ${seed_list[$i]}"
done
echo "[train_recognizer] trained and checked in $(( ($(date +%s) - started) / 60 )) min"
