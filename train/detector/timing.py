#!/usr/bin/python3
"""timing.py NANODET_PLATES.pt NANODET.pt [--fold F]

Forward time per photo of the plate and vehicle detector against the vehicle
detector alone, torch on one thread, at both input boxes, on fold F's photos
at the input size the engine gives each and in its layout, channels-last (the
mean over the photos, after a warm-up; the network only, not the decoding). The networks take turns, and
each one's fastest of REPEATS passes counts: on a shared machine the slower
passes measure the neighbours.
"""
import argparse
import time

import cv2
import torch

import data
import evaluate


REPEATS = 5


def per_photo(nets, inputs):
    """{name: seconds per photo}, the fastest pass over the photos of each."""
    best = {name: float('inf') for name in nets}
    with torch.no_grad():
        for net in nets.values():
            for x in inputs[:3]:
                net(x)
        for _ in range(REPEATS):
            for name, net in nets.items():
                start = time.perf_counter()
                for x in inputs:
                    net(x)
                best[name] = min(best[name], (time.perf_counter() - start) / len(inputs))
    return best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('plates')
    ap.add_argument('nanodet')
    ap.add_argument('--fold', type=int, default=2)
    a = ap.parse_args()
    torch.set_num_threads(1)
    nets = {'nanodet_plates.pt': torch.jit.load(a.plates).eval(), 'nanodet.pt': torch.jit.load(a.nanodet).eval()}
    photos = [cv2.imread(p.path) for p in data.held(a.fold)]
    print('| input box | network | ms per photo (1 thread) |\n|---|---|---|')
    for name, box in evaluate.BOXES.items():
        inputs = [evaluate.network_input(b, *evaluate.input_size(b.shape[1], b.shape[0], *box))[0]
                  .contiguous(memory_format=torch.channels_last) for b in photos]
        times = per_photo(nets, inputs)
        for n, t in times.items():
            print('| %s | %s | %.1f |' % (name, n, 1000 * t))
        print('| %s | plate head adds | %.0f %% |' % (name, 100 * (times['nanodet_plates.pt'] / times['nanodet.pt'] - 1)))


if __name__ == '__main__':
    main()
