"""Training samples, (BGR cut, label), from the three sources: rendered plates,
cuts from the training photos, and the training plate crops."""
import random

import cv2

import augment
import synth
import two_row


class Rendered:
    """A pool of clean plates, refreshed as it is drawn from: rendering is the
    slow part, and one plate seen from many angles still teaches."""

    def __init__(self, size, exclude, refresh=0.2):
        self.exclude, self.refresh = exclude, refresh
        self.pool = [synth.render(exclude=exclude) for _ in range(size)]

    def sample(self):
        k = random.randrange(len(self.pool))
        if random.random() < self.refresh:
            self.pool[k] = synth.render(exclude=self.exclude)
        plate, label = self.pool[k]
        scene, box = augment.in_scene(plate)
        return augment.camera(augment.cut(scene, box)), label


class TwoRowRows:
    """Single rows of rendered two-row plates, cut as the engine cuts a row
    it reads alone: the box around the row's characters grown as around a
    detector's line (1.15 x its width, 1.8 x its height, so a part of the
    other row shows), then carried out sideways with its edge pixels to three
    times its height when narrower."""

    LINE_GROWTH = (1.15, 1.8)   # PlateTextReader.cpp: plateWidthPerLine, plateHeightPerLine
    ROW_ASPECT = 3.0            # PlateTextReader.cpp: rowPlateAspect

    def __init__(self, size, refresh=0.2):
        self.refresh = refresh
        self.pool = [two_row.render() for _ in range(size)]

    def sample(self):
        k = random.randrange(len(self.pool))
        if random.random() < self.refresh:
            self.pool[k] = two_row.render()
        plate, _, rows = self.pool[k]
        label, (x, y, w, h) = random.choice(rows)
        my, mx = plate.shape[0], plate.shape[1] // 2
        scene = augment._background(plate.shape[0] + 2 * my, plate.shape[1] + 2 * mx)
        scene[my:my + plate.shape[0], mx:mx + plate.shape[1]] = plate
        gw, gh = w * self.LINE_GROWTH[0], h * self.LINE_GROWTH[1]
        box = (mx + x + w / 2 - gw / 2, my + y + h / 2 - gh / 2, gw, gh)
        row = augment.camera(augment.cut(scene, box))
        width = int(round(self.ROW_ASPECT * row.shape[0]))
        if row.shape[1] < width:
            left = (width - row.shape[1]) // 2
            row = cv2.copyMakeBorder(row, 0, 0, left, width - row.shape[1] - left, cv2.BORDER_REPLICATE)
        return row, label


class Photos:
    def __init__(self, photos):
        self.items = [(cv2.imread(p.path), p.box, p.text) for p in photos]

    def sample(self):
        image, box, text = random.choice(self.items)
        return augment.camera(augment.cut(image, box), strength=0.35), text


class Crops:
    """Clean frontal crops, each the whole plate: taken down to camera quality."""

    def __init__(self, crops):
        self.items = [(cv2.imread(c.path), c.text) for c in crops]

    def sample(self):
        image, text = random.choice(self.items)
        h, w = image.shape[:2]
        box = (w * 0.03, h * 0.05, w * 0.94, h * 0.9)   # the crops have a little border
        return augment.camera(augment.cut(image, box, angle_max=6.0)), text
