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


# The photos fall into three folds by their number within their region. The shipped
# models hold fold 2 out as validation; cross-validation (crossval.py) trains once
# per fold without it and measures each fold with the models that never saw it.
FOLDS = 3
SHIPPED_FOLD = 2


def is_validation(index, fold=SHIPPED_FOLD):
    """Every third photo per region, counting from zero in name order: by default
    2, 5, 8, ...; fold 0 is 0, 3, 6, ... and fold 1 is 1, 4, 7, ..."""
    return index % FOLDS == fold


def is_tuning(index, fold=SHIPPED_FOLD):
    """The fold before the held one (1, 4, 7, ... beside the shipped validation):
    trained on by the shipped reader, but held out of a reader trained only to tune
    engine rules with (train.py --hold-tuning), so that a rule about the reader's
    doubts is tried on photos it has not learnt by heart."""
    return index % FOLDS == (fold + FOLDS - 1) % FOLDS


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


def split(plates_root=PLATES, crops_root=CROPS, hold_tuning=False, fold=SHIPPED_FOLD):
    """Fold `fold` is the validation: its photos, and their plate numbers, are never
    trained on."""
    if fold not in range(FOLDS):
        raise ValueError('fold %r: there are folds 0 to %d' % (fold, FOLDS - 1))
    photos = load_photos(plates_root)
    validation = [p for p in photos if is_validation(p.index, fold)]
    held_photos = validation + ([p for p in photos if is_tuning(p.index, fold)] if hold_tuning else [])
    held = frozenset(p.text for p in held_photos)
    # The same plate number in a training photo or crop would let the model
    # learn the answer rather than read it.
    train_photos = [p for p in photos if p not in held_photos and p.text not in held]
    crops = [c for c in load_crops(crops_root) if c.text not in held] if crops_root else []
    return Split(train_photos, validation, crops, held)
