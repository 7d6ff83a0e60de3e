"""Synthetic plates for the us, eu, br and ru layouts, rendered clean and whole.

Each render returns the plate as a BGR image (its edges are the plate's edges)
and its label: the letters and digits a reader must give, without separators
or the small text (state, country code, region strip) that is not part of it.
The camera's part (angle, size, blur, light) is added by augment.py.
"""
import random

import numpy as np
from PIL import Image, ImageDraw

from fonts import FONTS, font

LETTERS = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ'
DIGITS = '0123456789'
RU_LETTERS = 'ABEKMHOPCTYX'     # the Cyrillic letters that look Latin

US_STATES = ['CALIFORNIA', 'TEXAS', 'FLORIDA', 'NEW YORK', 'OHIO', 'GEORGIA', 'ILLINOIS',
             'ARIZONA', 'NEVADA', 'OREGON', 'MICHIGAN', 'VIRGINIA', 'UTAH', 'IOWA', 'MAINE',
             'KANSAS', 'ALASKA', 'MONTANA', 'COLORADO', 'INDIANA', 'WASHINGTON', 'IDAHO']
US_SLOGANS = ['SUNSHINE STATE', 'DMV.CA.GOV', 'THE LONE STAR STATE', 'EMPIRE STATE',
              'LAND OF LINCOLN', 'GRAND CANYON STATE', 'BIRTHPLACE OF AVIATION', 'VACATIONLAND',
              'THE GREAT LAKES STATE', 'PEACH STATE', 'FAMOUS POTATOES', 'WILD WONDERFUL']
EU_COUNTRIES = ['D', 'F', 'I', 'E', 'NL', 'PL', 'SK', 'CZ', 'SLO', 'HR', 'BIH', 'A', 'B', 'P', 'RO']
BR_CITIES = ['SP - SAO PAULO', 'RJ - RIO DE JANEIRO', 'MG - BELO HORIZONTE', 'PR - CURITIBA',
             'SC - JOINVILLE', 'SP - CAMPINAS', 'RS - PORTO ALEGRE', 'BA - SALVADOR']

# L letter, N digit, * either; any other character is a separator that a
# plate prints but a reader leaves out.
FORMATS = {
    'us': ['NLLLNNN', 'LLL NNNN', 'LLL-NNNN', 'NNN LLL', 'LLL NNN', 'LLNLNL', 'LNLNLN',
           'NLLLNNN', 'NNNNNNN', 'LL NNNNN', 'NLLNNN', 'NNNLLL', '*****', '******', '*******',
           'LNNNNNN', 'NNLLNNN'],
    'eu': ['LL NNN LL', 'LL-NNN-LL', 'LL NNNLL', 'NL NNNNN', 'NL-NNN-NNN', 'LLL NNNN', 'LL NNNNN',
           'NNNN LLL', 'LL-LL NNN', 'L-LL NNNN', 'LL NN LLL', 'LL-NN-LL', 'LL NNNN', '******'],
    'br': ['LLL-NNNN', 'LLL NNNN', 'LLLNLNN', 'LLL NLNN'],
    'ru': ['L NNN LL'],
}
LAYOUTS = list(FORMATS)


def random_text(region):
    """The printed text (with separators) of a plate of that region."""
    pattern = random.choice(FORMATS[region])
    letters = RU_LETTERS if region == 'ru' else LETTERS
    out = []
    for c in pattern:
        if c == 'L':
            out.append(random.choice(letters))
        elif c == 'N':
            out.append(random.choice(DIGITS))
        elif c == '*':
            out.append(random.choice(letters + DIGITS))
        else:
            out.append(c if random.random() < 0.75 else random.choice([' ', '-', '', '  ']))
    return ''.join(out)


def label_of(text):
    return ''.join(c for c in text if c in LETTERS or c in DIGITS)


def _colour(lo, hi):
    return tuple(int(v) for v in np.random.randint(lo, hi, 3))


def _fit_text(draw, text, path, box_w, box_h):
    """Font size at which text fills box_h (or box_w when it is long)."""
    size = max(8, int(box_h * 1.25))
    while size > 8:
        b = draw.textbbox((0, 0), text, font=font(path, size))
        if b[2] - b[0] <= box_w and b[3] - b[1] <= box_h:
            break
        size = int(size * 0.92)
    return font(path, size)


def _draw_centered(draw, text, fnt, cx, cy, fill):
    b = draw.textbbox((0, 0), text, font=fnt)
    draw.text((cx - (b[0] + b[2]) / 2, cy - (b[1] + b[3]) / 2), text, font=fnt, fill=fill)


# Share of plates whose main text is drawn at full height and squeezed to fit
# its width, as plate fonts are (tall, narrow M and W), instead of shrunk
# whole. Set by train.py before any plate is rendered.
CONDENSED = 0.0


def _main_text(draw, text, path, x0, x1, cy, text_h, fill):
    box_w = (x1 - x0) * random.uniform(0.85, 0.98)
    cx = (x0 + x1) / 2 + random.uniform(-0.02, 0.02) * (x1 - x0)
    if CONDENSED and random.random() < CONDENSED:   # no draw at 0: the shipped weights reproduce
        _condensed_text(draw, text, path, box_w, cx, cy, text_h, fill)
        return
    fnt = _fit_text(draw, text, path, box_w, text_h)
    _draw_centered(draw, text, fnt, cx, cy, fill)


def _condensed_text(draw, text, path, box_w, cx, cy, text_h, fill):
    """The text at text_h high, narrowed to between 0.7 and 1 of its natural
    width and further if it still overflows box_w."""
    fnt = _fit_text(draw, text, path, 1e9, text_h)
    b = draw.textbbox((0, 0), text, font=fnt)
    mask = Image.new('L', (b[2] - b[0] + 2, b[3] - b[1] + 2), 0)
    ImageDraw.Draw(mask).text((1 - b[0], 1 - b[1]), text, font=fnt, fill=255)
    w = min(box_w, mask.width * random.uniform(0.7, 1.0))
    mask = mask.resize((max(1, int(w)), mask.height), Image.BILINEAR)
    draw.bitmap((int(cx - mask.width / 2), int(cy - mask.height / 2)), mask, fill=fill)


def _plate(w, h, bg, frame=None):
    img = Image.new('RGB', (w, h), bg)
    draw = ImageDraw.Draw(img)
    if frame is not None:
        t = max(1, int(h * random.uniform(0.02, 0.06)))
        draw.rounded_rectangle([t // 2, t // 2, w - 1 - t // 2, h - 1 - t // 2],
                               radius=int(h * 0.08), outline=frame, width=t)
    return img, draw


def render_us(text, path):
    h = 120; w = int(h * random.uniform(1.9, 2.1))
    dark = random.random() < 0.1
    bg = _colour(0, 70) if dark else random.choice(
        [_colour(215, 256), _colour(215, 256), (random.randint(220, 255), random.randint(200, 240), random.randint(120, 200))])
    fg = _colour(200, 256) if dark else random.choice(
        [_colour(0, 60), (random.randint(0, 60), random.randint(0, 60), random.randint(90, 170)),
         (random.randint(120, 190), random.randint(0, 40), random.randint(0, 40))])
    img, draw = _plate(w, h, bg, fg if random.random() < 0.4 else None)
    if random.random() < 0.85:
        state = random.choice(US_STATES)
        sf = _fit_text(draw, state, random.choice(FONTS), w * 0.6, h * random.uniform(0.11, 0.18))
        _draw_centered(draw, state, sf, w / 2, h * 0.14,
                       random.choice([fg, (170, 20, 20), (20, 40, 140)]))
    if random.random() < 0.6:
        slogan = random.choice(US_SLOGANS)
        sf = _fit_text(draw, slogan, random.choice(FONTS), w * 0.7, h * random.uniform(0.08, 0.13))
        _draw_centered(draw, slogan, sf, w / 2, h * 0.88, fg)
    _main_text(draw, text, path, w * 0.05, w * 0.95, h * random.uniform(0.48, 0.56),
               h * random.uniform(0.4, 0.52), fg)
    return img


def _eu_strip(draw, h, sw, country, path):
    draw.rectangle([0, 0, sw, h], fill=(random.randint(0, 40), random.randint(40, 90), random.randint(150, 210)))
    yellow = (30, 200, 240)[::-1]
    cx, cy, r = sw / 2, h * 0.3, sw * 0.28
    for k in range(12):
        a = 2 * np.pi * k / 12
        x, y = cx + r * np.cos(a), cy + r * np.sin(a)
        draw.ellipse([x - 1.5, y - 1.5, x + 1.5, y + 1.5], fill=yellow)
    cf = _fit_text(draw, country, path, sw * 0.85, h * 0.3)
    _draw_centered(draw, country, cf, cx, h * 0.75, (245, 245, 245))


def render_eu(text, path):
    h = 110; w = int(h * random.uniform(4.0, 4.8))
    bg = (random.randint(200, 255), random.randint(190, 230), random.randint(0, 60)) if random.random() < 0.15 else _colour(220, 256)
    fg = _colour(0, 50)
    img, draw = _plate(w, h, bg, fg if random.random() < 0.7 else None)
    x0 = w * 0.03
    if random.random() < 0.9:
        sw = int(h * random.uniform(0.36, 0.45))
        _eu_strip(draw, h, sw, random.choice(EU_COUNTRIES), random.choice(FONTS))
        x0 = sw + w * 0.02
    _main_text(draw, text, path, x0, w * 0.97, h * random.uniform(0.47, 0.53), h * random.uniform(0.6, 0.75), fg)
    return img


def render_br(text, path):
    h = 130; w = int(h * random.uniform(2.9, 3.2))
    if 'A' <= text[4:5] <= 'Z' or random.random() < 0.3:
        # the newer layout: white, blue band on top
        img, draw = _plate(w, h, _colour(225, 256), _colour(0, 50))
        band = int(h * 0.22)
        draw.rectangle([0, 0, w, band], fill=(random.randint(0, 40), random.randint(40, 100), random.randint(150, 220)))
        bf = _fit_text(draw, 'BRASIL', random.choice(FONTS), w * 0.3, band * 0.7)
        _draw_centered(draw, 'BRASIL', bf, w / 2, band / 2, (245, 245, 245))
        _main_text(draw, text, path, w * 0.04, w * 0.96, h * 0.62, h * random.uniform(0.5, 0.6), _colour(0, 50))
    else:
        g = random.randint(150, 215)
        fg = _colour(0, 50)
        img, draw = _plate(w, h, (g, g, g + random.randint(-10, 10)), fg)
        city = random.choice(BR_CITIES)
        cf = _fit_text(draw, city, random.choice(FONTS), w * 0.6, h * 0.16)
        _draw_centered(draw, city, cf, w / 2, h * 0.15, fg)
        _main_text(draw, text, path, w * 0.04, w * 0.96, h * 0.6, h * random.uniform(0.5, 0.6), fg)
    return img


def render_ru(text, path):
    h = 112; w = int(h * random.uniform(4.3, 4.7))
    fg = _colour(0, 50)
    img, draw = _plate(w, h, _colour(220, 256), fg)
    region = ''.join(random.choice(DIGITS) for _ in range(random.choice([2, 3])))
    split_x = w * 0.76
    draw.line([split_x, 0, split_x, h], fill=fg, width=max(2, h // 30))
    _main_text(draw, text, path, w * 0.03, split_x - w * 0.01, h * 0.53, h * 0.72, fg)
    rf = _fit_text(draw, region, path, (w - split_x) * 0.85, h * 0.5)
    _draw_centered(draw, region, rf, (split_x + w) / 2, h * 0.35, fg)
    if random.random() < 0.8:
        rus = _fit_text(draw, 'RUS', random.choice(FONTS), (w - split_x) * 0.45, h * 0.18)
        _draw_centered(draw, 'RUS', rus, split_x + (w - split_x) * 0.35, h * 0.8, fg)
        fx = split_x + (w - split_x) * 0.65; fy = h * 0.72; fw, fh = (w - split_x) * 0.22, h * 0.15
        for k, c in enumerate([(255, 255, 255), (40, 60, 200), (200, 30, 30)]):
            draw.rectangle([fx, fy + k * fh / 3, fx + fw, fy + (k + 1) * fh / 3], fill=c, outline=fg)
    # the region code is printed on the plate, and readers give it
    return img, region


def render(region=None, exclude=frozenset()):
    """A clean plate: (BGR array, label). Labels in exclude are never drawn."""
    region = region or random.choice(LAYOUTS)
    while True:
        text = random_text(region)
        path = random.choice(FONTS)
        if region == 'ru':
            img, code = render_ru(text, path)
            label = label_of(text) + code
        else:
            img = {'us': render_us, 'eu': render_eu, 'br': render_br}[region](text, path)
            label = label_of(text)
        if label and label not in exclude:
            return np.asarray(img)[:, :, ::-1].copy(), label
