#!/usr/bin/python3
"""report.py RUN_DIR [--target SHARE]

The cross-validated figures from RUN_DIR/fold{0,1,2}/records.json (evaluate.py).
Fold F's score threshold is chosen on the other folds' records only, once per
input box: the highest threshold at which they keep at least SHARE (99 %) of
the labelled plates they find (IoU >= 0.5) at the recording floor. It is then
applied once to fold F. Per fold and input box: recall of the labelled plate
at IoU >= 0.5 and >= 0.3, and false boxes per photo (IoU < 0.3 with it), per
region and all; then the mean over the folds. Written to RUN_DIR/summary.md
and printed.
"""
import argparse
import json
import os

REGIONS = ('us', 'eu', 'br')
FOLDS = (0, 1, 2)


def recall(records, threshold, at=0.5):
    hits = sum(any(s >= threshold and i >= at for s, i in r['found']) for r in records)
    return hits / max(1, len(records))


def false_boxes(records, threshold):
    return sum(sum(s >= threshold and i < 0.3 for s, i in r['found']) for r in records) / max(1, len(records))


def choose_threshold(records, target=0.99):
    """The highest score threshold keeping `target` of the recall at the floor."""
    floor = recall(records, 0.0)
    scores = sorted({s for r in records for s, i in r['found'] if i >= 0.5}, reverse=True)
    for t in scores:
        if recall(records, t) >= target * floor - 1e-12:
            return t
    return 0.0


def threshold_for(fold, records, box, target=0.99):
    return choose_threshold([r for r in records if r['box'] == box and r['fold'] != fold], target)


def figures(records, threshold):
    rows = {}
    for region in REGIONS + ('all',):
        rs = [r for r in records if region == 'all' or r['region'] == region]
        rows[region] = (len(rs), recall(rs, threshold, 0.5), recall(rs, threshold, 0.3), false_boxes(rs, threshold))
    return rows


def table(records, boxes, target):
    lines, per_fold = [], {}
    for fold in FOLDS:
        for box in boxes:
            t = threshold_for(fold, records, box, target)
            mine = [r for r in records if r['fold'] == fold and r['box'] == box]
            per_fold[fold, box] = (t, figures(mine, t))
    head = '| fold | input | threshold | region | photos | recall IoU>=0.5 | recall IoU>=0.3 | false boxes/photo |'
    lines += [head, '|' + '---|' * 8]
    for fold in FOLDS:
        for box in boxes:
            t, rows = per_fold[fold, box]
            for region, (n, r5, r3, fb) in rows.items():
                lines.append('| %d | %s | %.3f | %s | %d | %.1f %% | %.1f %% | %.2f |' % (
                    fold, box, t, region, n, 100 * r5, 100 * r3, fb))
    for box in boxes:
        for region in REGIONS + ('all',):
            vals = [per_fold[f, box][1][region] for f in FOLDS]
            mean = lambda k: sum(v[k] for v in vals) / len(vals)
            lines.append('| mean | %s | %.3f | %s | %d | %.1f %% | %.1f %% | %.2f |' % (
                box, sum(per_fold[f, box][0] for f in FOLDS) / len(FOLDS), region,
                sum(v[0] for v in vals), 100 * mean(1), 100 * mean(2), mean(3)))
    return '\n'.join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('run')
    ap.add_argument('--target', type=float, default=0.99)
    a = ap.parse_args()
    records = []
    for fold in FOLDS:
        with open(os.path.join(a.run, 'fold%d' % fold, 'records.json')) as f:
            records += json.load(f)
    boxes = sorted({r['box'] for r in records}, key=lambda b: int(b.split('x')[0]))
    text = table(records, boxes, a.target)
    with open(os.path.join(a.run, 'summary.md'), 'w') as f:
        f.write(text + '\n')
    print(text)


if __name__ == '__main__':
    main()
