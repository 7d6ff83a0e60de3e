#!/bin/bash
# Runs the validation command of the trained plate reader's model card and
# checks that every exact-match figure it prints is written in the card, so
# the card cannot fall behind the weights it describes (or the code that
# cuts and reads them).
#
#   model_card_check.sh REPO MODELS LINES_TOOL
set -euo pipefail
repo=$1 models=$2 tool=$3
card=$repo/engine/trained/MODEL_CARD.md

out=$(cd "$repo/train" && /usr/bin/python3 evaluate.py --model "$repo/engine/trained/plate_rec.onnx" \
      --ppocr "$models/rec.onnx" --keys "$models/ppocr_keys_v1.txt" --lines-tool "$tool")
echo "$out"
# The figure lines: a reader's name, then "all N/M = F" and the regions.
figures=$(grep -E '^  (plate_rec|PP-OCRv4) +all ' <<<"$out" || true)
if [[ -z $figures ]]; then
    echo "model_card_check: the validation command printed no figures" >&2
    exit 1
fi
missing=0
while IFS= read -r line; do
    if ! grep -qF -- "$line" "$card"; then
        echo "model_card_check: not in $card:" >&2
        echo "$line" >&2
        missing=1
    fi
done <<<"$figures"
exit $missing
