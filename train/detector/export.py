#!/usr/bin/python3
"""export.py HEAD.pt NANODET.pt OUT.pt OUT.onnx [ONNX_HEIGHT ONNX_WIDTH]

Joins a trained plate head (train.py's state dict) to the frozen vehicle
detector NANODET.pt (models/nanodet.pt) into the engine's plate and vehicle
detector, and checks it: exits non-zero if a check fails.

The network the engine gets: input float [1, 3, H, W], BGR 0..255, H and W
multiples of 32; output float [1, N, 96], one row per cell as nanodet.pt's
(strides 8, 16, 32, each level row by row). Columns 0..50 are nanodet.pt's
(7 class scores, 44 box logits); column 51 is the plate score after its
sigmoid; columns 52..95 the plate box logits, sides left, top, right, bottom
with 11 bins each over 0..10 strides from the cell centre, decoded as the
vehicle boxes are. OUT.pt is TorchScript (traced, frozen) for any such size;
OUT.onnx is opset 10 for OpenCV 4.6's cv::dnn, exported at ONNX_HEIGHT x
ONNX_WIDTH (default 224 x 384) and run by it at other sizes too.

Checks:
  1. the 51 columns of OUT.pt against NANODET.pt: the head reads the neck and
     must leave everything else as it was;
  2. cv::dnn on OUT.onnx against OUT.pt at 384x224, 512x288 and 320x320 on
     one loaded network, as the engine runs one network for every photo shape;
  3. OUT.pt at a size it was not traced at against the untraced module.
"""
import os
import sys
import time
import warnings

import numpy as np
import torch
import torch.nn as nn

import head as h
import nanodet

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'models'))
# The seeded picture nanodet.pt was checked with, its trace and export, and
# its check at another size.
from vehicle_detector import cells, check_other_size, run, test_image, trace_and_export  # noqa: E402

COLUMNS = nanodet.COLUMNS + h.OUTPUTS
SIZES = ((224, 384), (288, 512), (320, 320))          # height, width
# Old columns: the same operators on the same constants; only a changed
# order of float32 sums could move them.
SAME_TOLERANCE = 1e-6
# OpenCV against torch: the same float32 network through other kernels.
OPENCV_TOLERANCE = {'scores': 1e-4, 'box logits': 1e-4}


def fused(head):
    """The head in inference form: each batch norm folded into its convolution."""
    head = head.eval()
    levels = []
    for level in head.levels:
        layers = []
        for block in level[:-1]:
            conv_dw, bn_dw, act, conv_pw, bn_pw, _ = block
            layers += [nn.utils.fusion.fuse_conv_bn_eval(conv_dw, bn_dw), nn.LeakyReLU(h.SLOPE),
                       nn.utils.fusion.fuse_conv_bn_eval(conv_pw, bn_pw), nn.LeakyReLU(h.SLOPE)]
        layers.append(level[-1])
        levels.append(nn.Sequential(*layers))
    return nn.ModuleList(levels)


class PlateDetector(nn.Module):
    """nanodet.pt's network with the plate head on its neck: [1, N, 96] (see the module doc)."""

    def __init__(self, nanodet_path, head_state):
        super().__init__()
        self.nanodet = nanodet.FrozenNanoDet(nanodet_path)
        head = h.PlateHead(self.nanodet.channels)
        head.load_state_dict(head_state)
        self.levels = fused(head)

    def forward(self, bgr):
        detections, features = self.nanodet(bgr)
        plates = h.rows([level(f) for level, f in zip(self.levels, features)])
        return torch.cat([detections, plates], 2)


def check_old_columns(traced, nanodet_path):
    original = torch.jit.load(nanodet_path).eval()
    for height, width in SIZES:
        x = test_image(height, width, seed=7)
        ours, theirs = run(traced, x), run(original, x)
        if ours.shape != (sum(cells(height, width)), COLUMNS):
            raise SystemExit('the network gives %s at %dx%d' % (ours.shape, width, height))
        diff = float(np.abs(ours[:, :nanodet.COLUMNS] - theirs).max())
        print('  columns 0..50 at %dx%d against nanodet.pt: largest difference %.2g' % (width, height, diff))
        if diff > SAME_TOLERANCE:
            raise SystemExit('the vehicle and person columns differ from nanodet.pt by %.3g' % diff)


def check_opencv(onnx_path, traced):
    import cv2
    net = cv2.dnn.readNetFromONNX(onnx_path)
    score_cols = np.zeros(COLUMNS, bool)
    score_cols[:7] = score_cols[nanodet.COLUMNS] = True
    for height, width in SIZES + (SIZES[0],):
        x = test_image(height, width, seed=8)
        net.setInput(x.numpy())
        theirs = net.forward()
        ours = run(traced, x)
        if theirs.shape != (1,) + ours.shape:
            raise SystemExit('OpenCV gives %s, torch %s at %dx%d' % (theirs.shape, ours.shape, width, height))
        d = np.abs(theirs[0] - ours)
        diffs = {'scores': float(d[:, score_cols].max()), 'box logits': float(d[:, ~score_cols].max())}
        print('  OpenCV on the ONNX at %dx%d against TorchScript: largest difference %.2g on scores, '
              '%.2g on box logits (plate columns %.2g)' % (
                  width, height, diffs['scores'], diffs['box logits'], float(d[:, nanodet.COLUMNS:].max())))
        for what, v in diffs.items():
            if v > OPENCV_TOLERANCE[what]:
                raise SystemExit('OpenCV and TorchScript differ by %.3g on %s at %dx%d' % (v, what, width, height))


def export(head_path, nanodet_path, pt_path, onnx_path, height=224, width=384):
    if height % 32 or width % 32:
        raise SystemExit('the ONNX size must be multiples of 32, not %dx%d' % (height, width))
    state = torch.load(head_path, map_location='cpu')
    module = PlateDetector(nanodet_path, state).eval()
    traced = trace_and_export(module, test_image(height, width), onnx_path)
    check_old_columns(traced, nanodet_path)
    check_opencv(onnx_path, traced)
    check_other_size(traced, module, (height, width), seed=9, columns=COLUMNS)
    traced.save(pt_path)
    print('  wrote %s and %s' % (pt_path, onnx_path))


def main(argv):
    warnings.filterwarnings('ignore', category=torch.jit.TracerWarning)
    torch.set_num_threads(int(os.environ.get('KAVRIX_EXPORT_THREADS', '1')))
    if len(argv) not in (5, 7):
        raise SystemExit(__doc__)
    start = time.time()
    export(*argv[1:5], *(int(v) for v in argv[5:7]))
    print('  exported and checked in %.0f s' % (time.time() - start))


if __name__ == '__main__':
    main(sys.argv)
