"""Exact-match accuracy per region on the validation cuts, ours against PP-OCRv4.

python3 evaluate.py [--model ../engine/trained/plate_rec.onnx] [--ppocr ../models/rec.onnx]
                   [--lines-tool kavrix_detector_lines] [--misses]

Both readers run in OpenCV's dnn (the engine's runtime) on the same cuts: the
labelled box of each validation photo, no jitter; with --lines-tool also the
plate cuts of the engine detector's lines that belong to a validation plate
(engine_cuts.py), which is what the engine shows the reader. A reading is right when it
equals the label exactly. PP-OCRv4 reads any text, so its reading is folded to
plate characters the way the engine folds it (lower case and full-width forms
to A-Z and 0-9, anything else dropped) before it is compared.
"""
import argparse
import math
import os
import tempfile
import time
import unicodedata

import cv2
import numpy as np

import engine_cuts
import preprocess
import split
from readers import validation_cuts, read_crops, exact_by_region, format_figures

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)


class OurReader:
    def __init__(self, path):
        self.net = cv2.dnn.readNetFromONNX(path)

    def __call__(self, inputs):
        out = []
        for x in inputs:
            self.net.setInput(x[None, None])
            out.append(preprocess.decode(self.net.forward().argmax(1)[0, 0]))
        return out


class PPOCRReader:
    """1x3x48x320 BGR, (x/255 - 0.5)/0.5, height 48 at the line's own aspect, right-padded with 0."""
    HEIGHT, WIDTH = 48, 320

    def __init__(self, path, keys):
        self.net = cv2.dnn.readNetFromONNX(path)
        with open(keys, encoding='utf-8') as f:
            self.symbols = [line.rstrip('\n') for line in f] + [' ']

    def read(self, bgr):
        h, w = bgr.shape[:2]
        width = min(self.WIDTH, max(1, math.ceil(self.HEIGHT * w / h)))
        line = cv2.resize(bgr, (width, self.HEIGHT), interpolation=cv2.INTER_LINEAR).astype(np.float32)
        x = np.zeros((1, 3, self.HEIGHT, self.WIDTH), np.float32)
        x[0, :, :, :width] = (line / 255.0 - 0.5).transpose(2, 0, 1) / 0.5
        self.net.setInput(x)
        best = self.net.forward()[0].argmax(1)
        text, previous = [], 0
        for k in best:
            if k != previous and k != 0 and k - 1 < len(self.symbols):
                text.append(self.symbols[k - 1])
            previous = k
        return plate_chars(''.join(text))


def timed(read):
    """(readings, CPU seconds), the slower first call of each network included."""
    start = time.process_time()
    readings = read()
    return readings, time.process_time() - start


def plate_chars(text):
    folded = unicodedata.normalize('NFKC', text).upper()
    return ''.join(c for c in folded if c.isascii() and c.isalnum())


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--model', default=os.path.join(REPO, 'engine', 'trained', 'plate_rec.onnx'))
    ap.add_argument('--ppocr', default=os.path.join(REPO, 'models', 'rec.onnx'))
    ap.add_argument('--keys', default=os.path.join(REPO, 'models', 'ppocr_keys_v1.txt'))
    ap.add_argument('--lines-tool', help='kavrix_detector_lines: also read the detector\'s cuts')
    ap.add_argument('--fold', type=int, default=split.SHIPPED_FOLD, choices=range(split.FOLDS),
                    help='the fold of the photos the model was trained without')
    ap.add_argument('--misses', action='store_true', help='list every wrong reading')
    args = ap.parse_args()
    cv2.setNumThreads(1)

    validation = split.split(fold=args.fold).validation
    if args.lines_tool:
        with tempfile.TemporaryDirectory() as out:
            records = engine_cuts.run_tool(args.lines_tool, validation, out)
            detector_cuts = engine_cuts.scored_cuts(records, validation, out)
        # PP-OCRv4 is shown the text line itself in the engine, not this cut.
        compare('the detector\'s plate cuts of the validation plates', detector_cuts, args, ppocr=False)
    compare('the validation cuts (every third photo per region, labelled box, no jitter)',
            validation_cuts(validation), args)


def compare(title, cuts, args, ppocr=True):
    ours = OurReader(args.model)
    rows = [('plate_rec', timed(lambda: read_crops(ours, cuts)))]
    if ppocr and os.path.exists(args.ppocr):
        pp = PPOCRReader(args.ppocr, args.keys)
        rows.append(('PP-OCRv4', timed(lambda: [pp.read(c) for _, _, c in cuts])))
    elif ppocr:
        print('no %s: PP-OCRv4 not compared' % args.ppocr)

    print('Exact match on %s:' % title)
    for name, (readings, _) in rows:
        print('  %-9s %s' % (name, format_figures(exact_by_region(readings, cuts))))
    print('CPU time per reading, one thread, preprocessing included (a figure, not a check):')
    for name, (_, cpu) in rows:
        print('  %-9s %.1f ms' % (name, 1000 * cpu / len(cuts)))
    rows = [(name, readings) for name, (readings, _) in rows]
    if args.misses:
        for i, (region, truth, _) in enumerate(cuts):
            got = [r[i] for _, r in rows]
            if any(g != truth for g in got):
                print('  %s %-9s %s' % (region, truth, '  '.join('%s=%s' % (n, g) for (n, _), g in zip(rows, got))))


if __name__ == '__main__':
    main()
