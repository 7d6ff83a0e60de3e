#!/usr/bin/python3
"""evaluate.py --fold F --net NANODET_PLATES.pt --out RECORDS.json

Runs an exported plate and vehicle detector on fold F's dev photos (held out of
its training) as the engine would, at both input boxes, and records for each
photo every plate box that survives suppression above a low floor, with its
score and its IoU with the labelled plate. No threshold is applied here:
report.py picks fold F's from the other folds' records, and because greedy
suppression keeps a box only for what scored above it, the boxes kept at a
threshold are exactly the recorded ones that reach it.
"""
import argparse
import json
import os

import cv2
import numpy as np
import torch

import data
import head as h

BOXES = {'384x224': (384, 224), '512x288': (512, 288)}       # width, height
PLATE_SCORE = 51
SAME_OBJECT_IOU = 0.5
MAX_SIGHTINGS = 64
FLOOR = 0.01


def round_up32(v):
    return (v + 31) // 32 * 32


def input_size(photo_w, photo_h, box_w, box_h):
    """ObjectDetector::inputSize: the photo fitted into the box, sides rounded up to 32."""
    scale = min(box_w / photo_w, box_h / photo_h)
    side = lambda pixels: round_up32(max(1, int(np.floor(pixels * scale + 0.5))))
    return side(photo_w), side(photo_h)


def network_input(bgr, width, height):
    """planarInput: scaled to fit, top left, the rest zero. Returns the blob and the scale."""
    scale = min(width / bgr.shape[1], height / bgr.shape[0])
    w = max(1, int(np.floor(bgr.shape[1] * scale + 0.5)))
    h = max(1, int(np.floor(bgr.shape[0] * scale + 0.5)))
    blob = np.zeros((1, 3, height, width), np.float32)
    blob[0, :, :h, :w] = cv2.resize(bgr, (w, h), interpolation=cv2.INTER_LINEAR).transpose(2, 0, 1)
    return torch.from_numpy(blob), scale


def decode(out, width, height, score_col=PLATE_SCORE, floor=FLOOR):
    """Boxes (x1, y1, x2, y2, score) of one score column scoring at least
    floor, in input pixels: training's decoding, which is the engine's boxAt."""
    out = torch.from_numpy(np.asarray(out))
    centres, strides = h.grid(height, width)
    keep = out[:, score_col] >= floor
    boxes = h.boxes(out[keep, score_col + 1:score_col + 1 + 4 * h.BINS], centres[keep], strides[keep])
    return torch.cat([boxes, out[keep, score_col:score_col + 1].to(boxes.dtype)], 1).numpy()


def iou(a, b):
    w = min(a[2], b[2]) - max(a[0], b[0])
    h = min(a[3], b[3]) - max(a[1], b[1])
    if w <= 0 or h <= 0:
        return 0.0
    inter = w * h
    return inter / ((a[2] - a[0]) * (a[3] - a[1]) + (b[2] - b[0]) * (b[3] - b[1]) - inter)


def suppressed(found):
    """Best first (stable); a box overlapping a kept one by more than 0.5 is dropped."""
    order = sorted(range(len(found)), key=lambda i: -found[i][4])
    kept = []
    for i in order:
        if len(kept) == MAX_SIGHTINGS:
            break
        if all(iou(found[i], k) <= SAME_OBJECT_IOU for k in kept):
            kept.append(found[i])
    return kept


def in_photo(found, scale, photo_w, photo_h):
    out = []
    for f in found:
        clip = lambda v, hi: int(np.floor(min(max(v, 0.0), hi) + 0.5))
        x1, y1 = clip(f[0] / scale, photo_w), clip(f[1] / scale, photo_h)
        x2, y2 = clip(f[2] / scale, photo_w), clip(f[3] / scale, photo_h)
        if x2 > x1 and y2 > y1:
            out.append((x1, y1, x2, y2, float(f[4])))
    return out


def plates(net, bgr, box):
    """The plate boxes the engine would find above FLOOR, in photo pixels."""
    width, height = input_size(bgr.shape[1], bgr.shape[0], *box)
    x, scale = network_input(bgr, width, height)
    with torch.no_grad():
        out = net(x)[0].numpy()
    return in_photo(suppressed(list(decode(out, width, height))), scale, bgr.shape[1], bgr.shape[0])


def evaluate(fold, net_path, out_path):
    net = torch.jit.load(net_path).eval()
    records = []
    for photo in data.held(fold):
        bgr = cv2.imread(photo.path)
        label = data.xywh_to_xyxy(photo.box)
        for name, box in BOXES.items():
            found = plates(net, bgr, box)
            records.append({'fold': fold, 'region': photo.region, 'photo': os.path.basename(photo.path),
                            'box': name, 'found': [[round(f[4], 6), round(iou(f, label), 6)] for f in found]})
    with open(out_path, 'w') as f:
        json.dump(records, f, separators=(',', ':'))
    print('fold %d: %d photos recorded in %s' % (fold, len(records) // len(BOXES), out_path))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--fold', type=int, required=True)
    ap.add_argument('--net', required=True)
    ap.add_argument('--out', required=True)
    ap.add_argument('--threads', type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(a.threads)
    evaluate(a.fold, a.net, a.out)


if __name__ == '__main__':
    main()
