"""Training pictures for the plate head: random crops and rescales of the Open
Images plate photos and of the dev photos outside the held fold.

Each sample is a photo scaled as the engine scales one into its input box
(fitted into 384x224), then by a further random factor (FIT_RANGE) so that
the head sees plates at the sizes both 384x224 and 512x288 give and some
larger, slightly stretched, maybe mirrored, lit a little differently, and cut
to CROP with the rest black, as the engine pads its input.
"""
import math
import os
import sys

import cv2
import numpy as np
import torch


# train/split.py decides which dev photos are trained on. train/ goes at the
# end of the search path: it has modules named as ours (train.py, export.py),
# and ours, found first, must stay ours.
sys.path.append(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import split  # noqa: E402

# The threads are torch's: a shared machine gets the number asked for, no more.
cv2.setNumThreads(1)

_SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'shared', 'data')
OPEN_IMAGES = os.path.normpath(os.environ.get('KAVRIX_OPEN_IMAGES_PLATES',
                                              os.path.join(_SHARED, 'open-images-plates')))

CROP = (288, 384)                 # height, width of a training picture
BOX = (224, 384)                  # the engine's smaller input box; 512x288 is 4/3 of it
FIT_RANGE = (0.7, 2.0)            # random factor on the fit into BOX
STRETCH = 0.1                     # log of the largest aspect change
DEV_SHARE = 0.25                  # of samples drawn from the dev photos
DEV_LONG_SIDE = 960               # dev photos are kept in memory at most this large
MIN_VISIBLE = 0.4                 # share of a plate inside the crop for it to count


def xywh_to_xyxy(box):
    x, y, w, h = box
    return [x, y, x + w, y + h]


def open_images(root=OPEN_IMAGES):
    """[(path, boxes [G, 4] x1, y1, x2, y2)] in file order."""
    boxes = {}
    with open(os.path.join(root, 'boxes.tsv')) as f:
        for line in f:
            name, x, y, w, h = line.split('\t')
            boxes.setdefault(name, []).append(xywh_to_xyxy([float(x), float(y), float(w), float(h)]))
    return [(os.path.join(root, 'images', name), np.array(b, np.float32)) for name, b in sorted(boxes.items())]


def dev_training(fold, plates_root=split.PLATES):
    """The dev photos trained on when `fold` is held out, as [(path, boxes)]."""
    s = split.split(plates_root, crops_root=None, fold=fold)
    return [(p.path, np.array([xywh_to_xyxy(p.box)], np.float32)) for p in s.train_photos]


def held(fold, plates_root=split.PLATES):
    """The fold's photos: measured on, never trained on."""
    return split.split(plates_root, crops_root=None, fold=fold).validation


class Photo:
    """A photo, read when needed or kept (shrunk) in memory, with its boxes and
    its original size."""

    def __init__(self, path, boxes, keep=False):
        self.path, self.boxes = path, boxes
        self.image, self.factor = None, 1.0
        if keep:
            img = cv2.imread(path)
            self.size = img.shape[:2]
            f = min(1.0, DEV_LONG_SIDE / max(self.size))
            self.image = cv2.resize(img, None, fx=f, fy=f, interpolation=cv2.INTER_AREA) if f < 1 else img
            self.factor = self.image.shape[1] / img.shape[1]
        else:
            self.size = None

    def read(self):
        """The image, the factor from original to image pixels, the original size."""
        if self.image is not None:
            return self.image, self.factor, self.size
        img = cv2.imread(self.path)
        if img is None:
            raise IOError('cannot read %s' % self.path)
        return img, 1.0, img.shape[:2]


def sample(photo, rng, crop=CROP):
    """One training picture: uint8 [H, W, 3] BGR and its boxes [G, 4]."""
    img, factor, (h0, w0) = photo.read()
    fit = min(BOX[1] / w0, BOX[0] / h0)
    scale = fit * math.exp(rng.uniform(math.log(FIT_RANGE[0]), math.log(FIT_RANGE[1])))
    stretch = math.exp(rng.uniform(-STRETCH, STRETCH))
    sx, sy = scale * stretch / factor, scale / stretch / factor      # image pixels -> crop pixels
    sw, sh = img.shape[1] * sx, img.shape[0] * sy
    ch, cw = crop
    ox = rng.uniform(min(0.0, sw - cw), max(0.0, sw - cw))
    oy = rng.uniform(min(0.0, sh - ch), max(0.0, sh - ch))
    flip = rng.random() < 0.5
    out, boxes = place(img, photo.boxes * factor, sx, sy, ox, oy, flip, crop)
    if rng.random() < 0.5:
        gain, bias = rng.uniform(0.75, 1.25), rng.uniform(-20, 20)
        inside = out.any(2, keepdims=True)        # the black padding stays black
        out = np.where(inside, np.clip(out.astype(np.float32) * gain + bias, 0, 255), 0).astype(np.uint8)
    return out, boxes


def place(img, boxes, sx, sy, ox, oy, flip, crop=CROP):
    """img scaled by sx, sy, shifted by -ox, -oy, maybe mirrored, into a black
    crop; and its boxes [G, 4] likewise, the ones mostly inside the crop.

    Boxes are in pixel-edge coordinates (a pixel spans [i, i + 1]) and the
    image is sampled about pixel centres, as cv::resize does for the engine:
    a box stays on its plate to a fraction of a pixel, which matters for a
    plate a few pixels tall."""
    ch, cw = crop
    # Edge coordinates u = s x - o, i.e. for pixel centres u + 1/2 = s (x + 1/2) - o.
    m = np.array([[sx, 0, 0.5 * sx - 0.5 - ox], [0, sy, 0.5 * sy - 0.5 - oy]], np.float64)
    if flip:                                   # u -> cw - u
        m[0] = [-sx, 0, cw - 1 - m[0, 2]]
    out = cv2.warpAffine(img, m, (cw, ch), flags=cv2.INTER_LINEAR, borderMode=cv2.BORDER_CONSTANT, borderValue=0)
    x1, x2 = boxes[:, 0] * sx - ox, boxes[:, 2] * sx - ox
    if flip:
        x1, x2 = cw - x2, cw - x1
    full = np.stack([x1, boxes[:, 1] * sy - oy, x2, boxes[:, 3] * sy - oy], 1)
    clipped = np.stack([full[:, 0].clip(0, cw), full[:, 1].clip(0, ch), full[:, 2].clip(0, cw),
                        full[:, 3].clip(0, ch)], 1)
    area = lambda a: (a[:, 2] - a[:, 0]).clip(0) * (a[:, 3] - a[:, 1]).clip(0)
    keep = (area(clipped) >= MIN_VISIBLE * area(full)) & (clipped[:, 2] - clipped[:, 0] >= 2) \
        & (clipped[:, 3] - clipped[:, 1] >= 2)
    return out, clipped[keep].astype(np.float32)


class Crops:
    """Batches of training pictures, the same for the same seed."""

    def __init__(self, fold, seed, open_images_root=OPEN_IMAGES, plates_root=split.PLATES, dev_share=DEV_SHARE):
        self.rng = np.random.default_rng(seed)
        self.dev_share = dev_share
        self.open_images = [Photo(p, b) for p, b in open_images(open_images_root)]
        self.dev = [Photo(p, b, keep=True) for p, b in dev_training(fold, plates_root)]

    def batch(self, n):
        images, boxes = [], []
        for _ in range(n):
            pool = self.dev if self.dev and self.rng.random() < self.dev_share else self.open_images
            img, b = sample(pool[int(self.rng.integers(len(pool)))], self.rng)
            images.append(torch.from_numpy(img).permute(2, 0, 1))
            boxes.append(torch.from_numpy(b))
        return torch.stack(images).float(), boxes
