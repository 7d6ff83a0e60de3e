"""Camera conditions, and cutting a plate out of a picture the way a detector might.

The engine reads whatever box its detector finds, which is rarely the labelled
box: cut() moves, scales and turns the box so the reader learns to cope.
"""
import random

import cv2
import numpy as np


def _shift(scale, may_lose, most):
    """A random move of a box side's centre, as a fraction of the side, that
    cuts off at most may_lose of the labelled box at either end (or what the
    shrink itself takes, at most 5 %): a label must not name characters the
    cut no longer shows."""
    room = min(most, scale / 2 - 0.5 + may_lose)
    return random.uniform(-room, room) if room > 0 else 0.0


def cut(image, box, jitter=True, angle_max=4.0):
    """The box (x, y, w, h) of image as an upright picture, jittered when asked.

    Jitter: each side is scaled by 0.9-1.3, the centre moves (by at most 10 % of
    the width and 15 % of the height), and the box turns by up to angle_max
    degrees. Outside the picture the edge pixels repeat.
    """
    x, y, w, h = box
    cx, cy = x + w / 2.0, y + h / 2.0
    angle = 0.0
    if jitter:
        sw, sh = random.uniform(0.9, 1.3), random.uniform(0.9, 1.3)
        cx += _shift(sw, 0.03, 0.10) * w
        cy += _shift(sh, 0.08, 0.15) * h
        w, h = w * sw, h * sh
        angle = random.uniform(-angle_max, angle_max)
    out_w, out_h = max(2, int(round(w))), max(2, int(round(h)))
    m = cv2.getRotationMatrix2D((cx, cy), angle, 1.0)
    # then move the box's top-left corner to the origin
    m[0, 2] -= cx - out_w / 2.0
    m[1, 2] -= cy - out_h / 2.0
    return cv2.warpAffine(image, m, (out_w, out_h), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_REPLICATE)


def _background(h, w):
    """Something like a car around the plate: a flat colour, a gradient, noise."""
    base = np.random.randint(0, 256, 3).astype(np.float32)
    bg = np.ones((h, w, 3), np.float32) * base
    bg *= np.linspace(random.uniform(0.5, 1.2), random.uniform(0.5, 1.2), h, dtype=np.float32)[:, None, None]
    # coarse noise blown up: texture like paint and grime, and far cheaper than per pixel
    grain = np.random.normal(0, random.uniform(2, 25), (max(1, h // 8), max(1, w // 8), 3)).astype(np.float32)
    bg += cv2.resize(grain, (w, h), interpolation=cv2.INTER_LINEAR)
    return np.clip(bg, 0, 255).astype(np.uint8)


def in_scene(plate):
    """The plate put on a background and seen at an angle: (picture, box around the plate)."""
    h, w = plate.shape[:2]
    mx, my = int(w * 0.4), int(h * 0.8)
    scene = _background(h + 2 * my, w + 2 * mx)
    scene[my:my + h, mx:mx + w] = plate
    src = np.float32([[mx, my], [mx + w, my], [mx + w, my + h], [mx, my + h]])
    if random.random() < 0.8:
        dst = src + np.float32(np.random.uniform(-1, 1, (4, 2)) * [w * 0.05, h * 0.12])
        dst[:, 1] += np.float32([0, 1, 1, 0]) * random.uniform(-0.25, 0.25) * h   # a slant
        m = cv2.getPerspectiveTransform(src, dst)
        scene = cv2.warpPerspective(scene, m, (scene.shape[1], scene.shape[0]), borderMode=cv2.BORDER_REPLICATE)
    else:
        dst = src
    x0, y0 = dst.min(0)
    x1, y1 = dst.max(0)
    return scene, (float(x0), float(y0), float(x1 - x0), float(y1 - y0))


def camera(img, strength=1.0):
    """Small, soft, unevenly lit, noisy and compressed, as a street camera sees a plate.

    strength scales how often each effect applies: cuts from real photos already
    have most of them and get less.
    """
    h, w = img.shape[:2]
    if random.random() < 0.85 * strength:
        target = random.choice([random.randint(9, 18), random.randint(14, 32), random.randint(24, 60)])
        if target < h:
            s = target / h
            img = cv2.resize(img, (max(4, int(w * s * random.uniform(0.85, 1.15))), target), interpolation=cv2.INTER_AREA)
    if random.random() < 0.4 * strength:
        img = cv2.GaussianBlur(img, (0, 0), random.uniform(0.3, 1.3))
    if random.random() < 0.1 * strength:
        k = random.randint(2, 4)   # sideways motion
        kernel = np.zeros((k, k), np.float32); kernel[k // 2, :] = 1.0 / k
        img = cv2.filter2D(img, -1, kernel)
    f = img.astype(np.float32)
    if random.random() < 0.8 * strength:
        f = f * random.uniform(0.45, 1.35) + random.uniform(-45, 45)
    if random.random() < 0.3 * strength:
        hh, ww = f.shape[:2]   # a shadow across the plate, sharp or soft
        xs = np.linspace(0, 1, ww, dtype=np.float32)[None, :]
        ys = np.linspace(0, 1, hh, dtype=np.float32)[:, None]
        edge = random.uniform(0.2, 0.8) + (ys - 0.5) * random.uniform(-0.8, 0.8)
        soft = random.uniform(0.01, 0.2)
        mask = 1.0 / (1.0 + np.exp(np.clip((edge - xs) / soft, -50, 50)))
        if random.random() < 0.5:
            mask = 1.0 - mask
        f = f * (1.0 - random.uniform(0.3, 0.7) * mask)[:, :, None] if f.ndim == 3 else f * (1.0 - 0.5 * mask)
    if random.random() < 0.2 * strength:
        f = 255.0 - f if random.random() < 0.1 else f
    f += np.random.normal(0, random.uniform(0, 10) * strength, f.shape).astype(np.float32)
    img = np.clip(f, 0, 255).astype(np.uint8)
    if random.random() < 0.5 * strength:
        ok, enc = cv2.imencode('.jpg', img, [cv2.IMWRITE_JPEG_QUALITY, random.randint(15, 85)])
        img = cv2.imdecode(enc, cv2.IMREAD_UNCHANGED)
    return img
