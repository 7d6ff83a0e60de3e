#!/usr/bin/python3
"""train.py --fold F --out HEAD.pt [--steps N] [--seed S] [--threads T] [--batch B]

Trains the plate head on the frozen vehicle detector's neck features without
the dev photos of fold F, and writes the head's state dict (the only weights
that change; export.py joins them to models/nanodet.pt). Deterministic for a
seed, a number of steps and a thread count: one process draws every sample in
order, and nothing but the head learns.
"""
import argparse
import math
import os
import time

import torch

import assign
import data
import head as h
import losses
import nanodet

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..'))
NANODET = os.path.join(ROOT, 'models', 'nanodet.pt')

LR, WEIGHT_DECAY, WARMUP, FINAL_LR_SHARE = 2e-3, 0.05, 150, 0.02


def learning_rate(step, steps):
    if step < WARMUP:
        return LR * (step + 1) / WARMUP
    t = (step - WARMUP) / max(1, steps - WARMUP)
    return LR * (FINAL_LR_SHARE + (1 - FINAL_LR_SHARE) * 0.5 * (1 + math.cos(math.pi * t)))


def train(fold, out, steps, seed, batch, nanodet_path=NANODET, dev_share=data.DEV_SHARE, grow=0.0, log_every=50):
    torch.manual_seed(seed)
    backbone = nanodet.FrozenNanoDet(nanodet_path).eval()
    head = h.PlateHead(backbone.channels)
    crops = data.Crops(fold, seed, dev_share=dev_share)
    print('fold %d: %d Open Images photos, %d dev photos; %d steps x %d' % (
        fold, len(crops.open_images), len(crops.dev), steps, batch), flush=True)
    opt = torch.optim.AdamW(head.parameters(), lr=LR, weight_decay=WEIGHT_DECAY)
    centres, strides = h.grid(*data.CROP)
    start, running = time.time(), {}
    for step in range(steps):
        for group in opt.param_groups:
            group['lr'] = learning_rate(step, steps)
        images, gts = crops.batch(batch)
        with torch.no_grad():
            features = backbone.features(images)
        levels = head(features)
        outputs = torch.cat([t.flatten(2) for t in levels], 2).transpose(1, 2)     # logits [B, N, 45]
        owners = torch.stack([assign.assign(centres, strides, g, grow) for g in gts])
        total, parts = losses.loss(outputs, owners, gts, centres, strides)
        opt.zero_grad()
        total.backward()
        opt.step()
        for k, v in parts.items():
            running[k] = running.get(k, 0.0) + float(v)
        if (step + 1) % log_every == 0 or step + 1 == steps:
            n = (step % log_every) + 1
            print('step %d/%d  %s  lr %.2g  %.0f s' % (
                step + 1, steps, '  '.join('%s %.3f' % (k, v / n) for k, v in running.items()),
                learning_rate(step, steps), time.time() - start), flush=True)
            running = {}
    os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    torch.save(head.state_dict(), out)
    print('wrote %s (%d parameters)' % (out, sum(p.numel() for p in head.parameters())))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--fold', type=int, required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--steps', type=int, default=3600)
    ap.add_argument('--seed', type=int, default=17)
    ap.add_argument('--batch', type=int, default=16)
    ap.add_argument('--threads', type=int, default=2)
    ap.add_argument('--nanodet', default=NANODET)
    ap.add_argument('--dev-share', type=float, default=data.DEV_SHARE, help='share of samples from dev photos')
    ap.add_argument('--assign-grow', type=float, default=0.0,
                    help='boxes count as at least this many strides across for assignment (see assign.py)')
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    train(a.fold, a.out, a.steps, a.seed, a.batch, a.nanodet, a.dev_share, a.assign_grow)


if __name__ == '__main__':
    main()
