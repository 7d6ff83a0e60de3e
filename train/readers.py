"""Reading the validation cuts with any reader, and scoring the readings."""
import cv2

import augment


def validation_cuts(photos):
    """(region, truth, cut) for each validation photo: the labelled box, as is."""
    return [(p.region, p.text, augment.cut(cv2.imread(p.path), p.box, jitter=False)) for p in photos]


def read_crops(read_batch, cuts, batch=64):
    from preprocess import to_input
    out = []
    for i in range(0, len(cuts), batch):
        out += read_batch([to_input(c) for _, _, c in cuts[i:i + batch]])
    return out


def exact_by_region(readings, cuts):
    """{'all': (right, count), region: (right, count), ...}"""
    figures = {}
    for reading, (region, truth, _) in zip(readings, cuts):
        for key in ('all', region):
            right, count = figures.get(key, (0, 0))
            figures[key] = (right + (reading == truth), count + 1)
    return figures


def format_figures(figures):
    return '  '.join('%s %d/%d = %.3f' % (k, r, n, r / n) for k, (r, n) in sorted(figures.items()))
