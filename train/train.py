"""Trains the plate reader from scratch: python3 train.py --steps N --out DIR.

Deterministic for a given seed and step count on one thread (the budget is in
steps, not minutes, so a slower machine gives the same weights, later).
Validation figures printed on the way are for watching only: the weights saved
are those of the last step, never picked by their validation score.
"""
import argparse
import dataclasses
import math
import os
import random
import time

import cv2
import numpy as np
import torch
import torch.nn as nn

import engine_cuts
import fonts
import preprocess
import sources
import split
import synth
from model import PlateCRNN
from readers import read_crops, validation_cuts, exact_by_region

# Shares of each batch by source. Without the detector's cuts (no --lines-tool),
# their share goes to the labelled-box cuts of the same photos. The
# validation photos' cuts are made too, for the figures printed on the way.
MIX = (('rendered', 0.4), ('photos', 0.15), ('engine', 0.25), ('crops', 0.2))


def batch(srcs, n, mix=MIX):
    xs, targets, lengths = [], [], []
    for _ in range(n):
        r, acc = random.random(), 0.0
        for name, share in mix:
            acc += share
            if r < acc:
                break
        img, label = srcs.get(name, srcs['photos']).sample()
        xs.append(preprocess.to_input(img))
        code = preprocess.encode(label)
        targets += code
        lengths.append(len(code))
    return (torch.from_numpy(np.stack(xs)[:, None]), torch.tensor(targets, dtype=torch.long),
            torch.tensor(lengths, dtype=torch.long))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--steps', type=int, default=3600)
    ap.add_argument('--batch', type=int, default=48)
    ap.add_argument('--lr', type=float, default=2e-3)
    ap.add_argument('--seed', type=int, default=7)
    ap.add_argument('--dropout', type=float, default=0.0, help='dropout on the column features, training only')
    ap.add_argument('--weight-decay', type=float, default=1e-4)
    ap.add_argument('--condensed', type=float, default=0.0,
                    help='share of rendered plates with their text squeezed to full height (plate fonts are narrow)')
    ap.add_argument('--narrow-fonts', action='store_true',
                    help='also render with narrow sign faces (fonts.NARROW), closer to plate lettering')
    ap.add_argument('--half-photos', action='store_true',
                    help='train on every other training photo only, to see what fewer real photos cost')
    ap.add_argument('--two-row-rows', type=float, default=0.0,
                    help='share of each batch, taken from the rendered plates\' share, that is single rows of '
                         'rendered two-row plates, cut as the engine reads them (bigSymbols)')
    ap.add_argument('--pool', type=int, default=12000, help='rendered plates kept at once')
    ap.add_argument('--out', default='run')
    ap.add_argument('--watch', type=int, default=400, help='steps between validation prints')
    ap.add_argument('--lines-tool', help='kavrix_detector_lines, for cuts from the engine detector\'s lines')
    ap.add_argument('--hold-tuning', action='store_true',
                    help='also hold out the tuning photos (number %% 3 == 1): a reader to tune engine rules with, '
                         'not one to ship')
    ap.add_argument('--fold', type=int, default=split.SHIPPED_FOLD, choices=range(split.FOLDS),
                    help='the fold of the photos held out as validation (number %% 3); the shipped reader holds 2')
    ap.add_argument('--threads', type=int, default=1, help='torch threads (the weights are reproducible at 1 only)')
    args = ap.parse_args()

    torch.set_num_threads(args.threads)
    cv2.setNumThreads(1)
    random.seed(args.seed); np.random.seed(args.seed); torch.manual_seed(args.seed)
    synth.CONDENSED = args.condensed
    if args.narrow_fonts:      # synth draws from this same list; changed once, before any plate is rendered
        if fonts.NARROW_MISSING:
            ap.error('--narrow-fonts needs fonts-roadgeek, fonts-opendin and fonts-bebas-neue; missing: '
                     + ', '.join(fonts.NARROW_MISSING))
        fonts.FONTS.extend(fonts.NARROW)
    os.makedirs(args.out, exist_ok=True)

    t0 = time.time()
    data = split.split(hold_tuning=args.hold_tuning, fold=args.fold)
    if args.half_photos:
        data = dataclasses.replace(data, train_photos=data.train_photos[::2])
    srcs = {'rendered': sources.Rendered(args.pool, data.held_plates),
            'photos': sources.Photos(data.train_photos),
            'crops': sources.Crops(data.train_crops)}
    mix = MIX
    if args.two_row_rows:   # no source and no draw at 0: the shipped weights reproduce
        srcs['rows'] = sources.TwoRowRows(args.pool // 4)
        mix = tuple((n, s - args.two_row_rows if n == 'rendered' else s) for n, s in MIX) + \
            (('rows', args.two_row_rows),)
    watched = {'labelled': validation_cuts(data.validation)}
    if args.lines_tool:
        lines = os.path.join(args.out, 'lines')
        records = engine_cuts.run_tool(args.lines_tool, data.train_photos + data.validation, lines)
        srcs['engine'] = engine_cuts.EngineCuts(engine_cuts.matched(records, data.train_photos, lines))
        watched['detector'] = engine_cuts.scored_cuts(records, data.validation, lines)
    print('training photos %d, plate crops %d, detector cuts %d, validation photos %d, rendered pool %d (%.0f s)'
          % (len(data.train_photos), len(data.train_crops), len(srcs['engine'].items) if args.lines_tool else 0,
             len(data.validation), args.pool, time.time() - t0), flush=True)

    model = PlateCRNN(dropout=args.dropout)
    opt = torch.optim.AdamW(model.parameters(), args.lr, weight_decay=args.weight_decay)
    ctc = nn.CTCLoss(blank=0, zero_infinity=True)
    warmup = min(200, args.steps // 10)
    start, smooth = time.time(), None
    for step in range(1, args.steps + 1):
        lr = args.lr * (step / warmup if step <= warmup else
                        0.5 * (1 + math.cos(math.pi * (step - warmup) / max(1, args.steps - warmup))))
        for g in opt.param_groups:
            g['lr'] = lr
        x, y, lengths = batch(srcs, args.batch, mix)
        logp = model(x)[:, :, 0, :].permute(2, 0, 1).log_softmax(2)      # T, N, C
        loss = ctc(logp, y, torch.full((x.shape[0],), logp.shape[0], dtype=torch.long), lengths)
        opt.zero_grad()
        loss.backward()
        opt.step()
        smooth = loss.item() if smooth is None else 0.98 * smooth + 0.02 * loss.item()
        if step % 50 == 0:
            print('step %d/%d  %.0f s  loss %.3f  lr %.5f' % (step, args.steps, time.time() - start, smooth, lr),
                  flush=True)
        if step % args.watch == 0 or step == args.steps:
            model.eval()
            for name, val in watched.items():
                figures = exact_by_region(read_crops(lambda xs: torch_read(model, xs), val), val)
                print('watch step %d: validation exact, %s cuts %s' % (step, name, figures), flush=True)
            model.train()
            torch.save(model.state_dict(), os.path.join(args.out, 'last.pt'))
    print('trained %d steps in %.1f min' % (args.steps, (time.time() - start) / 60), flush=True)


def torch_read(model, inputs):
    with torch.no_grad():
        logits = model(torch.from_numpy(np.stack(inputs)[:, None]))
    return [preprocess.decode(seq) for seq in logits.argmax(1)[:, 0, :].tolist()]


if __name__ == '__main__':
    main()
