"""Plate cuts from the engine's own detector lines (train/lines/ writes them).

The engine shows the plate reader the plate around a text line its detector
found, not the labelled box: often a little narrower or wider, lower or
higher, and for two-line plates only one line. Training on those cuts teaches
the reader what it will really be shown.

A detector line belongs to a photo's labelled plate when it lies mostly inside
the labelled box, spans at least two thirds of its width and sits in its middle
band: then the cut shows the whole number and the label names what is in it.
Lines elsewhere (signs, stamps), a part of the number, and the state name or
dealer frame text above and below the number are not used: each would teach
the reader to answer the plate number for a picture that does not show it.
"""
import json
import os
import random
import subprocess

import cv2

import augment


def run_tool(tool, photos, out):
    """Runs kavrix_detector_lines on the photos into the folder out and
    returns its records, one per line and pass."""
    subprocess.run([tool, '--out', out] + sorted({p.path for p in photos}), check=True)
    with open(os.path.join(out, 'lines.jsonl')) as f:
        return [json.loads(line) for line in f]


def belongs(line_box, plate_box):
    lx, ly, lw, lh = line_box
    px, py, pw, ph = plate_box
    ix = max(0, min(lx + lw, px + pw) - max(lx, px))
    iy = max(0, min(ly + lh, py + ph) - max(ly, py))
    inside = ix * iy / max(1, lw * lh)
    middle = (ly + lh / 2.0 - py) / ph
    return inside >= 0.6 and 2.0 / 3 * pw <= lw <= 1.6 * pw and 0.3 <= middle <= 0.75


def matched(records, photos, out):
    """[(photo, cut picture)] for every detector line that belongs to a photo's plate."""
    by_image = {}
    for r in records:
        by_image.setdefault(os.path.normpath(r['image']), []).append(r)
    found = []
    for p in photos:
        for r in by_image.get(os.path.normpath(p.path), []):
            if belongs(r['box'], p.box):
                found.append((p, cv2.imread(os.path.join(out, r['cut']))))
    return found


def scored_cuts(records, photos, out):
    """(region, truth, cut) for every detector cut of the photos' plates: what readers.py scores."""
    return [(p.region, p.text, cut) for p, cut in matched(records, photos, out)]


class EngineCuts:
    """Training samples from the detector's cuts of the training photos: each
    cut a little moved and scaled (another pass or photo would find the line a
    few pixels off), then lightly taken toward camera conditions."""

    def __init__(self, pairs):
        self.items = [(cut, p.text) for p, cut in pairs]

    def sample(self):
        cut, text = random.choice(self.items)
        h, w = cut.shape[:2]
        sw, sh = random.uniform(0.96, 1.08), random.uniform(0.92, 1.12)
        box = (w * (1 - sw) / 2 + random.uniform(-0.02, 0.02) * w, h * (1 - sh) / 2 + random.uniform(-0.05, 0.05) * h,
               w * sw, h * sh)
        return augment.camera(augment.cut(cut, box, jitter=False), strength=0.3), text
