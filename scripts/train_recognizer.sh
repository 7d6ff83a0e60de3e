#!/bin/bash
# Trains the small plate reader from scratch and replaces engine/trained/plate_rec.onnx.
#
#   scripts/train_recognizer.sh [--steps N] [--seed S] [--out FILE]
#
# Defaults: 6000 steps (about 46 minutes on one nice'd thread of the 2-core
# development machine), seed 7, engine/trained/plate_rec.onnx. Same steps and
# seed give the same weights. Installs the Debian packages it needs (skipped
# when present) and the PP-OCRv4 models it compares against, builds the tool
# that cuts plates from the detector's lines (build-bench/), trains in a
# temporary folder, exports to ONNX, checks OpenCV loads it with the same
# readings, then prints the validation figures of both readers and the time.
# Reads the photos from $KAVRIX_PLATES and the crops from $KAVRIX_PLATE_CROPS
# (default: ../shared/data beside the checkout). Not part of CI or the tests.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates train_recognizer
export KAVRIX_PLATES

steps=6000 seed=7 out=$repo/engine/trained/plate_rec.onnx
while [[ $# -gt 0 ]]; do
    case $1 in
        --steps) steps=$2; shift 2 ;;
        --seed) seed=$2; shift 2 ;;
        --out) out=$(realpath -m -- "$2"); shift 2 ;;
        *) echo "train_recognizer: unknown option $1 (--steps N, --seed S, --out FILE)" >&2; exit 2 ;;
    esac
done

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
echo "[train_recognizer] training $steps steps, seed $seed (log: $work/train.log)"
"${py[@]}" train.py --steps "$steps" --seed "$seed" --out "$work" \
    --lines-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_detector_lines" 2>&1 | tee "$work/train.log" | grep --line-buffered -E '^(kavrix_detector_lines|training|watch|trained)'
mkdir -p "$(dirname "$out")"
"${py[@]}" export.py "$work/last.pt" "$out"
"${py[@]}" evaluate.py --model "$out" --lines-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_detector_lines"
echo "[train_recognizer] wrote $out ($(stat -c %s "$out") bytes) in $(( ($(date +%s) - started) / 60 )) min"
