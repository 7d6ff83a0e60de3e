#!/bin/bash
# run_all.sh [OUT_DIR]
#
# Trains the plate head from scratch once per fold (the fold's dev photos held
# out), the three folds side by side, two nice'd threads each; exports and
# checks each fold's network, records its held photos, then prints the
# cross-validated table (thresholds from the other folds) and the forward
# times. Fold 2's head and network are the ones to ship: the shipped models
# hold fold 2 out.
#
# OUT_DIR (default /tmp/det-cv) gets fold{0,1,2}/ with head.pt (the head's
# state dict), nanodet_plates.pt, nanodet_plates.onnx, records.json and logs,
# and summary.md, timing.md. STEPS and SEED in the environment override the
# recipe's 3600 steps and seed 17 (a short run to try the pipeline: STEPS=50);
# TRAIN_ARGS adds options to train.py (a recipe change to try), THREADS the
# threads per fold (2).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-/tmp/det-cv}
steps=${STEPS:-3600}
seed=${SEED:-17}
nanodet=$root/models/nanodet.pt
py=/usr/bin/python3
threads=${THREADS:-2}
train_args=${TRAIN_ARGS:-}
export OMP_NUM_THREADS=$threads MKL_NUM_THREADS=$threads

one_fold() {
    local fold=$1 dir=$out/fold$1
    mkdir -p "$dir"
    nice -n 10 $py train.py --fold "$fold" --out "$dir/head.pt" --steps "$steps" --seed "$seed" --threads "$threads" $train_args \
        >"$dir/train.log" 2>&1
    KAVRIX_EXPORT_THREADS=$threads nice -n 10 $py export.py "$dir/head.pt" "$nanodet" \
        "$dir/nanodet_plates.pt" "$dir/nanodet_plates.onnx" >"$dir/export.log" 2>&1
    nice -n 10 $py evaluate.py --fold "$fold" --net "$dir/nanodet_plates.pt" --out "$dir/records.json" \
        --threads "$threads" >"$dir/evaluate.log" 2>&1
}

cd "$here"
start=$(date +%s)
pids=()
for fold in 0 1 2; do
    one_fold $fold &
    pids+=($!)
done
failed=0
for fold in 0 1 2; do
    if ! wait "${pids[$fold]}"; then
        echo "fold $fold failed: see $out/fold$fold/*.log" >&2
        failed=1
    fi
done
[ $failed = 0 ] || exit 1
echo "trained, exported and recorded in $(( $(date +%s) - start )) s"
$py report.py "$out"
OMP_NUM_THREADS=1 nice -n 10 $py timing.py "$out/fold2/nanodet_plates.pt" "$nanodet" --fold 2 | tee "$out/timing.md"
