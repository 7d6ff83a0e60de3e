#!/usr/bin/env python3
"""Chooses the frame memory's confirmation floor by cross-validation.

Reads the records `kavrix_frame_memory --records FILE` writes (one JSON line
per approach, every frame with each plate's reading) and replays the memory
of engine/FrameMemory.cpp on them under each candidate rule: a plate whose
number enough frames read is confirmed only when a statistic of the agreeing
reads reaches a floor. The photos are split into folds (sorted by region and
file name, fold = index % k); per fold the rule (statistic and floor) is
chosen on the other folds' approaches, as the one with the fewest wrong
confirmations among those that keep --keep-confd % of the approaches
confirmed right, and measured once on this fold's. Then it is chosen once
more on all photos: that is the value to ship, the folds' figures its
estimate.

The replay of the records with the floor the engine ran with (by default
the one engine/FrameMemory.h ships) must give the engine's own marks; when
it marks any plate otherwise the script says so and ends with status 1.

    bench/memory/choose_floor.py RECORDS [--folds 3] [--frames 4] [--repeat 2]
    bench/memory/choose_floor.py RECORDS --check     # the replay check alone
"""
import argparse
import collections
import json
import pathlib
import re
import sys

HEADER = pathlib.Path(__file__).resolve().parents[2] / "engine" / "FrameMemory.h"


def shipped_floor():
    """The floor the engine ships: one value, in its header."""
    found = re.search(r"confirmFloor\s*=\s*([0-9.]+)f?;", HEADER.read_text())
    return float(found.group(1)) if found else 0.0

# engine/PlateTemplates.cpp, lookAlike(): the character a letter or digit
# position would most likely have shown for each one read.
TO_LETTER = dict(zip("0123456789", "OIZBASGTBB"))
TO_DIGIT = {"O": "0", "Q": "0", "D": "0", "U": "0", "I": "1", "L": "1", "J": "1",
            "T": "7", "Z": "2", "S": "5", "B": "8", "G": "6", "A": "4", "E": "3"}


def alike(a, b):
    return (a == b or TO_LETTER.get(a) == b or TO_LETTER.get(b) == a or
            TO_DIGIT.get(a) == b or TO_DIGIT.get(b) == a)


def distance(a, b):
    row = list(range(len(b) + 1))
    for i in range(1, len(a) + 1):
        diagonal, row[0] = row[0], i
        for j in range(1, len(b) + 1):
            substituted = diagonal + (0 if alike(a[i - 1], b[j - 1]) else 1)
            diagonal = row[j]
            row[j] = min(substituted, row[j] + 1, row[j - 1] + 1)
    return row[len(b)]


def mean(v):
    return sum(v) / len(v) if v else 0.0


def consensus(reads):
    """FrameMemory.cpp's consensus(): reads are (text, confidences), this frame's first."""
    weight = collections.defaultdict(float)
    for text, conf in reads:
        weight[len(text)] += mean(conf)
    length = len(reads[0][0])
    for n in sorted(weight):
        if weight[n] > weight[length]:
            length = n
    out = []
    for i in range(length):
        votes = {}  # insertion order = order of reads, so ties go to the earlier
        for text, conf in reads:
            if len(text) == length:
                votes[text[i]] = votes.get(text[i], 0.0) + conf[i]
        out.append(max(votes, key=votes.get))
    return "".join(out)


def support(reads, text):
    """The weakest character of the consensus: the confidence the agreeing
    reads give it, summed and divided by their number (a read of another
    length or another character there gives none)."""
    if not text:
        return 0.0
    return min(sum(c[i] for t, c in reads if len(t) == len(text) and t[i] == ch)
               for i, ch in enumerate(text)) / len(reads)


def share(reads, text):
    """The weakest character's share of the votes at its position."""
    if not text:
        return 0.0
    worst = 1.0
    for i, ch in enumerate(text):
        total = sum(c[i] for t, c in reads if len(t) == len(text))
        won = sum(c[i] for t, c in reads if len(t) == len(text) and t[i] == ch)
        worst = min(worst, won / total if total > 0 else 0.0)
    return worst


def weakest(reads, text):
    """The lowest confidence any agreeing read gives a character of the consensus."""
    vals = [c[i] for t, c in reads if len(t) == len(text) for i, ch in enumerate(text) if t[i] == ch]
    return min(vals) if vals else 0.0


STATISTICS = {"support": support, "share": share, "weakest": weakest}


def read_of(plate):
    text = plate["frameText"]
    conf = plate["chars"] if len(plate["chars"]) == len(text) else [plate["confidence"]] * len(text)
    return text, conf


class Memory:
    """engine/FrameMemory.cpp's addFrame(), with the floor on `statistic`."""

    def __init__(self, frames, repeat, statistic, floor):
        self.frames, self.repeat = frames, repeat
        self.statistic, self.floor = statistic, floor
        self.window = collections.deque()
        self.confirmed = []  # [text, lastSeen]
        self.number = 0

    def agreeing(self, own):
        found = [own]
        for frame in self.window:
            closest, closest_d = None, 2
            for r in frame:
                d = distance(own[0], r[0])
                if d > 1:
                    continue
                if closest is None or d < closest_d or (d == closest_d and mean(r[1]) > mean(closest[1])):
                    closest, closest_d = r, d
            if closest is not None:
                found.append(closest)
        return found

    def confirmed_as(self, text):
        return next((c for c in self.confirmed if distance(c[0], text) <= 1), None)

    def add(self, plates):
        """The marks (text, frames, confirmed, repeat) of each plate."""
        self.number += 1
        self.confirmed = [c for c in self.confirmed if self.number - c[1] - 1 <= self.frames]
        while len(self.window) > self.frames - 1:
            self.window.popleft()
        reads, marks = [], []
        for p in plates:
            reads.append(read_of(p))
            agree = self.agreeing(reads[-1])
            text = reads[-1][0]
            known = self.confirmed_as(text)
            if len(agree) >= self.repeat:
                text = consensus(agree)
                if known is None:
                    known = self.confirmed_as(text)
            mark = {"text": text, "frames": len(agree), "confirmed": False, "repeat": False}
            if known is not None:
                mark["repeat"] = True
                known[1] = self.number
            elif len(agree) >= self.repeat and (self.floor <= 0 or
                                                STATISTICS[self.statistic](agree, text) >= self.floor):
                mark["confirmed"] = True
                self.confirmed.append([text, self.number])
            marks.append(mark)
        self.window.append(reads)
        return marks


Tally = collections.namedtuple("Tally", "approaches target single memory confd_right confd_wrong after "
                                        "own_at_conf conf wrong other")


def replay(records, frames, repeat, statistic, floor, check=None):
    """Per approach (in the records' order) its counts, as kavrix_frame_memory counts."""
    out = []
    memory, region = None, None
    for rec in records:
        if rec["region"] != region:  # the benchmark clears the memory per region
            region = rec["region"]
            memory = Memory(frames, repeat, statistic, floor)
        t = dict(approaches=1, target=0, single=0, memory=0, confd_right=0, confd_wrong=0, after=0,
                 own_at_conf=0, conf=0, wrong=0, other=0)
        in_seq = 0
        confirmed_in_seq = False
        for f in rec["frames"]:
            in_seq += f["target"]
            if f.get("error"):
                continue
            marks = memory.add(f["plates"])
            if check is not None:
                for p, m in zip(f["plates"], marks):
                    check["plates"] += 1
                    check["differ"] += any(p[k] != m[k] for k in m)
            at = f["at"]
            for i, m in enumerate(marks):
                if m["confirmed"]:
                    t["conf"] += 1
                    if i != at:
                        t["other"] += 1
                    elif m["text"] != f["truth"]:
                        t["wrong"] += 1
            if not f["target"]:
                continue
            t["target"] += 1
            if at < 0:
                continue
            own = f["plates"][at]["frameText"] == f["truth"]
            t["single"] += own
            t["memory"] += marks[at]["text"] == f["truth"]
            if marks[at]["confirmed"] and not confirmed_in_seq:
                confirmed_in_seq = True
                t["confd_right" if marks[at]["text"] == f["truth"] else "confd_wrong"] += 1
                t["after"] += in_seq
                t["own_at_conf"] += own
        out.append(Tally(**t))
    return out


def total(tallies):
    return Tally(*(sum(x) for x in zip(*tallies))) if tallies else Tally(*([0] * len(Tally._fields)))


def pct(n, d):
    return 100.0 * n / d if d else 0.0


def figures(t):
    confd = t.confd_right + t.confd_wrong
    return {"single": pct(t.single, t.target), "memory": pct(t.memory, t.target),
            "confd": pct(t.confd_right, t.approaches), "after": t.after / confd if confd else 0.0,
            "own@conf": pct(t.own_at_conf, confd), "text@conf": pct(t.confd_right, confd),
            "wrong": pct(t.wrong, t.conf), "wrongN": t.wrong, "conf": t.conf}


def choose(tallies_by_rule, keep_confd):
    """The rule with the fewest wrong confirmations (as a share of all) among
    those that still confirm `keep_confd` % of the approaches right; ties go to
    the lower floor. No floor (the engine without one) when none does."""
    best = None
    for rule, t in tallies_by_rule.items():
        f = figures(t)
        if f["confd"] < keep_confd:
            continue
        key = (f["wrong"], rule[1])
        if best is None or key < best[0]:
            best = (key, rule)
    return best[1] if best else ("support", 0.0)


def row(name, rule, f):
    chosen = f"{rule[0]:>8} {rule[1]:5.2f}" if rule else f"{'':>14}"
    return (f"{name:<6} {chosen}  {f['single']:6.1f} {f['memory']:6.1f}  {f['own@conf']:6.1f}"
            f" {f['text@conf']:6.1f}  {f['confd']:6.1f}  {f['wrongN']:3d}/{f['conf']:<3d} ({f['wrong']:4.2f} %)"
            f"  {f['after']:4.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("records")
    ap.add_argument("--folds", type=int, default=3)
    ap.add_argument("--frames", type=int, default=4, help="memoryNumberFrames of the run")
    ap.add_argument("--repeat", type=int, default=2, help="memoryNumberRepeat of the run")
    ap.add_argument("--ran-with", default=f"support:{shipped_floor()}", metavar="STAT:FLOOR",
                    help="the engine's rule in the run, checked against its marks (default: the shipped one)")
    ap.add_argument("--check", action="store_true", help="only replay the run and compare")
    ap.add_argument("--keep-confd", type=float, default=85.0,
                    help="approaches confirmed right, %%, a chosen floor must keep on the photos it is chosen on")
    ap.add_argument("--statistics", default=",".join(STATISTICS))
    args = ap.parse_args()

    with open(args.records) as fh:
        records = [json.loads(line) for line in fh]
    names = sorted(f"{r['region']}/{r['photo']}" for r in records)
    fold_of = {n: i % args.folds for i, n in enumerate(names)}
    folds = [fold_of[f"{r['region']}/{r['photo']}"] for r in records]

    stat, floor = args.ran_with.split(":")
    check = {"plates": 0, "differ": 0}
    replay(records, args.frames, args.repeat, stat, float(floor), check)
    print(f"replay of the run ({args.ran_with}): {check['differ']} of {check['plates']} plates marked otherwise")
    if args.check:
        return 1 if check["differ"] else 0

    floors = [x / 100 for x in range(0, 100, 2)]
    rules = [(s, x) for s in args.statistics.split(",") for x in floors if x > 0] + [("support", 0.0)]
    per_rule = {r: replay(records, args.frames, args.repeat, r[0], r[1]) for r in rules}

    def tally(rule, keep):
        return total([t for t, k in zip(per_rule[rule], folds) if keep(k)])

    print(f"\ncandidates: {', '.join(args.statistics.split(','))} at floors 0.02..0.98, and none; chosen: the fewest"
          f" wrong\nconfirmations among those that keep {args.keep_confd:g} % of the approaches confirmed right")
    print("per fold: the engine without a floor (base), then the rule chosen on the other folds; mean of the\n"
          "folds (wrong: summed, and the mean of the folds' shares)")
    print(f"{'fold':<6} {'rule':>8} {'floor':>5}  {'single':>6} {'memory':>6}  {'own@c':>6} {'text@c':>6}"
          f"  {'confd':>6}  {'wrong':>14}  {'after':>4}")
    test_figures = []
    for k in range(args.folds):
        train = {r: tally(r, lambda j: j != k) for r in rules}
        rule = choose(train, args.keep_confd)
        base = figures(tally(("support", 0.0), lambda j: j == k))
        f = figures(tally(rule, lambda j: j == k))
        test_figures.append(f)
        print(row(f"{k} base", ("support", 0.0), base))
        print(row(f"{k}", rule, f))
    mean_f = {key: mean([f[key] for f in test_figures]) for key in test_figures[0]}
    mean_f["wrongN"], mean_f["conf"] = sum(f["wrongN"] for f in test_figures), sum(f["conf"] for f in test_figures)
    print(row("mean", None, mean_f))
    base_all = figures(tally(("support", 0.0), lambda j: True))
    print(row("base", ("support", 0.0), base_all))

    shipped = choose({r: tally(r, lambda j: True) for r in rules}, args.keep_confd)
    print(f"\nchosen on all photos: {shipped[0]} {shipped[1]:.2f} "
          f"(its figures on them are fitted, the folds' above are the estimate)")
    print(row("all", shipped, figures(tally(shipped, lambda j: True))))
    return 1 if check["differ"] else 0


if __name__ == "__main__":
    sys.exit(main())
