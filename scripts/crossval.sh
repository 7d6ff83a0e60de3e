#!/bin/bash
# Cross-validated accuracy of the engine on the labelled photos: for each of
# the three folds (photo number % 3 within its region) the trained plate
# readers (one per seed) are trained from scratch without that fold, put into
# the engine config, and the fold is read once with the server's settings and
# each region's template. Prints each fold and the mean (also in OUT/summary.md).
#
#   scripts/crossval.sh [--folds 0,1,2] [--seeds 7,11,13] [--steps N] [--jobs N]
#                       [--engine-config FILE] [--train-arg ARG]... [--set KEY=VALUE]...
#                       [--readers-from DIR]... [--plate-heads-from DIR] [--limit N] [--out DIR]
#
# Defaults: the shipped recipe (6000 steps, seeds 7, 11 and 13), three readers
# training at once, each on one nice'd thread (--jobs 9: all nine at once, about
# 27 minutes on a machine with 9 free cores; 3 jobs: about 80), the engine's
# defaults, output in bench/out/crossval/. --set KEY=VALUE changes an engine
# config key for every fold, --readers-from DIR takes an earlier run's fold
# readers (repeat to join runs).
# Reads the photos from $KAVRIX_PLATES and the crops from $KAVRIX_PLATE_CROPS
# (default: ../shared/data beside the checkout). Not part of CI; its test runs
# it on a handful of photos for a few steps.
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source "$repo/scripts/common.sh"
require_plates crossval
export KAVRIX_PLATES

install_missing crossval python3-torch python3-numpy python3-pil python3-onnx python3-opencv \
    fonts-dejavu-core fonts-dejavu-extra fonts-liberation2 fonts-roboto-unhinted
"$repo/scripts/setup_models.sh"
bench_build crossval "the benchmark and the detector line tool" kavrix_accuracy kavrix_detector_lines

cd "$repo/train"
exec /usr/bin/python3 crossval.py --accuracy-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_accuracy" \
    --lines-tool "$KAVRIX_BENCH_BUILD/bin/kavrix_detector_lines" "$@"
