"""Which labelled photos and crops may be trained on, and which are kept for validation.

Everything in this directory asks split() and nothing else, so a figure reported as
"validation" always means the same photos, and no training source can leak them.
"""
import csv
import os
from dataclasses import dataclass

# The labelled photos (one folder per region) and the US plate crops, read in
# place beside the checkout as the scripts do; the environment may say otherwise.
_SHARED = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'shared', 'data')
PLATES = os.path.normpath(os.environ.get('KAVRIX_PLATES', os.path.join(_SHARED, 'plates')))
CROPS = os.path.normpath(os.environ.get('KAVRIX_PLATE_CROPS', os.path.join(_SHARED, 'plate-crops', 'us')))


@dataclass(frozen=True)
class Photo:
    region: str
    index: int      # position of the photo within its region, by file name
    path: str
    box: tuple      # x, y, width, height of the labelled plate
    text: str


@dataclass(frozen=True)
class Crop:
    path: str
    text: str


@dataclass(frozen=True)
class Split:
    train_photos: list
    validation: list
    train_crops: list
    held_plates: frozenset   # plate numbers of validation photos: never a training label


def is_validation(index):
    """Every third photo per region, counting from zero in name order: 2, 5, 8, ..."""
    return index % 3 == 2


def is_tuning(index):
    """The next third, 1, 4, 7, ...: trained on by the shipped reader, but held out of a
    reader trained only to tune engine rules with (train.py --hold-tuning), so that a rule
    about the reader's doubts is tried on photos it has not learnt by heart."""
    return index % 3 == 1


def load_photos(root=PLATES):
    photos = []
    for region in sorted(d for d in os.listdir(root) if os.path.isdir(os.path.join(root, d))):
        folder = os.path.join(root, region)
        labels = sorted(f for f in os.listdir(folder) if f.endswith('.txt'))
        for index, name in enumerate(labels):
            with open(os.path.join(folder, name)) as f:
                image, x, y, w, h, text = f.read().strip().split('\t')
            photos.append(Photo(region, index, os.path.join(folder, image),
                                (int(x), int(y), int(w), int(h)), text))
    return photos


def load_crops(root=CROPS):
    with open(os.path.join(root, 'labels.csv')) as f:
        return [Crop(os.path.join(root, image), text) for image, _state, text in csv.reader(f)]


def split(plates_root=PLATES, crops_root=CROPS, hold_tuning=False):
    photos = load_photos(plates_root)
    validation = [p for p in photos if is_validation(p.index)]
    held_photos = validation + ([p for p in photos if is_tuning(p.index)] if hold_tuning else [])
    held = frozenset(p.text for p in held_photos)
    # The same plate number in a training photo or crop would let the model
    # learn the answer rather than read it.
    train_photos = [p for p in photos if p not in held_photos and p.text not in held]
    crops = [c for c in load_crops(crops_root) if c.text not in held] if crops_root else []
    return Split(train_photos, validation, crops, held)
