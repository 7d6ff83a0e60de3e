"""Training samples, (BGR cut, label), from the three sources: rendered plates,
cuts from the training photos, and the training plate crops."""
import random

import cv2

import augment
import synth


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
