"""Synthetic two-row plates: the characters stacked in two rows, as on
motorcycle, trailer and square plates.

- br: a Brazilian motorcycle plate, three letters over four characters
  (NNNN, or NLNN on the newer layout with its blue BRASIL band);
- us: a US motorcycle plate, a small state name over two short rows;
- ru: a Russian square plate, four digits over two letters and the region.

Each render returns the plate as a BGR image (its edges are the plate's
edges), its label (the top row's characters, then the bottom row's) and its
rows: each row's label and the box (x, y, w, h) its characters fill, as a
text detector would find the row. train.py's --two-row-rows teaches the
reader single rows cut from them, as the engine reads a two-row plate row by
row.
"""
import random

import numpy as np

from fonts import FONTS
from synth import (DIGITS, LETTERS, RU_LETTERS, US_STATES, _colour, _draw_centered, _fit_text,
                   _plate)

REGIONS = ['br', 'us', 'ru']


def _chars(pattern, letters=LETTERS):
    return ''.join(random.choice(letters) if c == 'L' else
                   random.choice(DIGITS) if c == 'N' else
                   random.choice(letters + DIGITS) for c in pattern)


def _rows(draw, top, bottom, path, w, y_top, y_bottom, row_h, fg):
    """Both rows in one font size, the smaller of what each row fits; the
    box each row's characters fill."""
    a = _fit_text(draw, top, path, w * 0.86, row_h)
    b = _fit_text(draw, bottom, path, w * 0.86, row_h)
    fnt = a if a.size <= b.size else b
    boxes = []
    for text, cy in ((top, y_top), (bottom, y_bottom)):
        _draw_centered(draw, text, fnt, w / 2, cy, fg)
        x0, y0, x1, y1 = draw.textbbox((0, 0), text, font=fnt)
        tw, th = x1 - x0, y1 - y0
        boxes.append((w / 2 - tw / 2, cy - th / 2, tw, th))
    return boxes


def render_br(path):
    h = 170; w = int(h * random.uniform(1.1, 1.25))
    fg = _colour(0, 50)
    if random.random() < 0.5:   # the newer layout: white, blue band on top
        top, bottom = _chars('LLL'), _chars('NLNN')
        img, draw = _plate(w, h, _colour(225, 256), fg)
        band = int(h * 0.17)
        draw.rectangle([0, 0, w, band], fill=(random.randint(0, 40), random.randint(40, 100),
                                              random.randint(150, 220)))
        bf = _fit_text(draw, 'BRASIL', random.choice(FONTS), w * 0.4, band * 0.7)
        _draw_centered(draw, 'BRASIL', bf, w / 2, band / 2, (245, 245, 245))
        boxes = _rows(draw, top, bottom, path, w, h * 0.40, h * 0.76, h * 0.32, fg)
    else:
        top, bottom = _chars('LLL'), _chars('NNNN')
        g = random.randint(150, 215)
        img, draw = _plate(w, h, (g, g, g + random.randint(-10, 10)), fg)
        boxes = _rows(draw, top, bottom, path, w, h * 0.33, h * 0.73, h * 0.34, fg)
    return img, [(top, boxes[0]), (bottom, boxes[1])]


def render_us(path):
    h = 110; w = int(h * random.uniform(1.6, 1.8))
    fg = random.choice([_colour(0, 60), (random.randint(0, 60), random.randint(0, 60),
                                         random.randint(90, 170))])
    img, draw = _plate(w, h, _colour(215, 256), fg if random.random() < 0.5 else None)
    state = random.choice(US_STATES)
    sf = _fit_text(draw, state, random.choice(FONTS), w * 0.7, h * 0.13)
    _draw_centered(draw, state, sf, w / 2, h * 0.11, fg)
    top, bottom = _chars(random.choice(['NN', 'LL', 'NNN'])), _chars(random.choice(['NNN', 'LNNN', 'NNNN']))
    boxes = _rows(draw, top, bottom, path, w, h * 0.40, h * 0.76, h * 0.3, fg)
    return img, [(top, boxes[0]), (bottom, boxes[1])]


def render_ru(path):
    h = 170; w = int(h * random.uniform(1.65, 1.75))
    fg = _colour(0, 50)
    img, draw = _plate(w, h, _colour(220, 256), fg)
    top = _chars('NNNN')
    letters = _chars('LL', RU_LETTERS)
    region = _chars(random.choice(['NN', 'NNN']))
    boxes = _rows(draw, top, letters + ' ' + region, path, w, h * 0.30, h * 0.72, h * 0.36, fg)
    return img, [(top, boxes[0]), (letters + region, boxes[1])]


def render(region=None):
    """A clean two-row plate: (BGR array, label, rows), rows as
    [(label, (x, y, w, h))] top row first."""
    region = region or random.choice(REGIONS)
    path = random.choice(FONTS)
    img, rows = {'br': render_br, 'us': render_us, 'ru': render_ru}[region](path)
    return np.asarray(img)[:, :, ::-1].copy(), ''.join(label for label, _ in rows), rows
