#!/usr/bin/env python3
"""How the engine reads two-row plates (motorcycle, trailer, square), with
the setting bigSymbols on and off.

None of the labelled photos shows a two-row plate, so this renders them
(train/two_row.py: Brazilian motorcycle, US motorcycle, Russian square
plates) and puts each into a 1280x720 scene as a camera would see it: 90 to
260 pixels wide, turned and slanted a little, blurred, noisy and JPEG
compressed. KavrixRead reads every scene twice with the settings of the
server config, once with bigSymbols on and once off; br and us with their
region's template, ru with none (a square plate's joined text fits no
one-row Russian layout). Prints, per region and both ways, how often the
best plate is the plate's text and how often any plate is.

    bench/tworow/two_row_bench.py [--count 60] [--seed 7] [--read build/bin/KavrixRead]
                                  [--settings config/KavrixServer.json] [--config ENGINE.json]
                                  [--out bench/out/tworow]
"""
import argparse
import json
import pathlib
import random
import subprocess
import sys

import cv2
import numpy as np

REPO = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(REPO / 'train'))
import two_row            # noqa: E402
from augment import _background   # noqa: E402

TEMPLATE = {'br': 'br', 'us': 'us', 'ru': None}


def scene_of(plate):
    """The plate in a 1280x720 scene: scaled, turned, slanted, blurred, noisy."""
    h, w = plate.shape[:2]
    width = random.uniform(90, 260)
    s = width / w
    src = np.float32([[0, 0], [w, 0], [w, h], [0, h]])
    cx, cy = random.uniform(200, 1080), random.uniform(150, 570)
    angle = np.deg2rad(random.uniform(-6, 6))
    rot = np.float32([[np.cos(angle), -np.sin(angle)], [np.sin(angle), np.cos(angle)]])
    corners = (src - [w / 2, h / 2]) * s
    corners[:, 1] += corners[:, 0] * random.uniform(-0.12, 0.12)   # a slant
    corners = corners @ rot.T + [cx, cy]
    m = cv2.getPerspectiveTransform(src, np.float32(corners))
    scene = _background(720, 1280)
    warped = cv2.warpPerspective(plate, m, (1280, 720), flags=cv2.INTER_AREA)
    mask = cv2.warpPerspective(np.full((h, w), 255, np.uint8), m, (1280, 720))
    scene[mask > 127] = warped[mask > 127]
    scene = cv2.GaussianBlur(scene, (0, 0), random.uniform(0.3, 1.2))
    noisy = scene.astype(np.float32) + np.random.normal(0, random.uniform(1, 6), scene.shape)
    return np.clip(noisy, 0, 255).astype(np.uint8)


def make_scenes(out, count):
    files = {r: [] for r in two_row.REGIONS}
    for region in two_row.REGIONS:
        (out / region).mkdir(parents=True, exist_ok=True)
        for i in range(count):
            plate, label, _ = two_row.render(region)
            path = out / region / ('%03d_%s.jpg' % (i, label))
            cv2.imwrite(str(path), scene_of(plate), [cv2.IMWRITE_JPEG_QUALITY, random.randint(60, 90)])
            files[region].append((path, label))
    return files


def read_all(read, settings, config, region, files):
    cmd = [str(read), '--json', '--settings', str(settings)]
    if config:
        cmd += ['--config', config]
    if TEMPLATE[region]:
        cmd += ['--template', TEMPLATE[region]]
    lines = subprocess.run(cmd + [str(p) for p, _ in files], check=False, capture_output=True,
                           text=True).stdout.splitlines()
    results = {}
    for line in lines:
        row = json.loads(line)
        results[row['file']] = row.get('result') or {}
    return results


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n')[0])
    ap.add_argument('--count', type=int, default=60, help='plates per region')
    ap.add_argument('--seed', type=int, default=7)
    ap.add_argument('--read', default=str(REPO / 'build' / 'bin' / 'KavrixRead'))
    ap.add_argument('--settings', default=str(REPO / 'config' / 'KavrixServer.json'))
    ap.add_argument('--config', default='', help="the engine's config file (default: its built-in defaults)")
    ap.add_argument('--out', default=str(REPO / 'bench' / 'out' / 'tworow'))
    args = ap.parse_args()
    random.seed(args.seed)
    np.random.seed(args.seed)
    out = pathlib.Path(args.out)
    files = make_scenes(out, args.count)
    base = json.loads(pathlib.Path(args.settings).read_text())
    print('%-4s %5s  %-22s %-22s' % ('', 'plates', 'bigSymbols on: best/any', 'off: best/any'))
    total = {True: [0, 0], False: [0, 0]}
    for region, items in files.items():
        row = []
        for big in (True, False):
            settings = out / ('settings-%s.json' % ('on' if big else 'off'))
            settings.write_text(json.dumps(dict(base, bigSymbols=big)))
            results = read_all(args.read, settings, args.config, region, items)
            best = any_ = 0
            for path, label in items:
                plates = results.get(str(path), {}).get('plates', [])
                best += bool(plates) and plates[0]['text'] == label
                any_ += any(p['text'] == label for p in plates)
            total[big][0] += best
            total[big][1] += any_
            row.append('%5.1f / %5.1f %%' % (100.0 * best / len(items), 100.0 * any_ / len(items)))
        print('%-4s %5d  %-22s %-22s' % (region, len(items), row[0], row[1]))
    n = sum(len(v) for v in files.values())
    print('%-4s %5d  %-22s %-22s' % ('all', n, *('%5.1f / %5.1f %%' % (100.0 * total[b][0] / n, 100.0 * total[b][1] / n)
                                               for b in (True, False))))


if __name__ == '__main__':
    main()
