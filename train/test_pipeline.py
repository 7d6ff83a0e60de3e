"""Checks of the parts whose faults would not show as a crash: python3 -m unittest (in train/)."""
import os
import random
import tempfile
import unittest

import numpy as np

import augment
import engine_cuts
import preprocess
import split
import synth


class SplitTest(unittest.TestCase):
    def test_every_third_photo_per_region_from_the_third(self):
        self.assertEqual([i for i in range(9) if split.is_validation(i)], [2, 5, 8])

    def test_folds_partition_the_photos_and_tuning_is_the_fold_before(self):
        folds = [[i for i in range(9) if split.is_validation(i, f)] for f in range(split.FOLDS)]
        self.assertEqual(folds, [[0, 3, 6], [1, 4, 7], [2, 5, 8]])
        self.assertEqual([[i for i in range(6) if split.is_tuning(i, f)] for f in range(3)],
                         [[2, 5], [0, 3], [1, 4]])
        with self.assertRaises(ValueError):
            split.split(crops_root=None, fold=3)

    def test_index_counts_per_region_in_name_order(self):
        with tempfile.TemporaryDirectory() as root:
            # names out of order on disk, two regions, a plate shared across them
            rows = {'aa': [('c', 'SAME1'), ('a', 'A1'), ('b', 'B1')],
                    'bb': [('z', 'Z1'), ('y', 'SAME1'), ('x', 'X1')]}
            for region, items in rows.items():
                os.makedirs(os.path.join(root, region))
                for name, text in items:
                    with open(os.path.join(root, region, name + '.txt'), 'w') as f:
                        f.write('%s.jpg\t1\t2\t3\t4\t%s\n' % (name, text))
            s = split.split(plates_root=root, crops_root=None)
            self.assertEqual(sorted((p.region, p.text) for p in s.validation), [('aa', 'SAME1'), ('bb', 'Z1')])
            # 'SAME1' is also the third photo of aa: held back with its twin in bb
            self.assertEqual(sorted(p.text for p in s.train_photos), ['A1', 'B1', 'X1'])
            self.assertEqual(s.validation[0].box, (1, 2, 3, 4))
            # a reader to tune rules with learns from the first third only
            tuned = split.split(plates_root=root, crops_root=None, hold_tuning=True)
            self.assertEqual(sorted(p.text for p in tuned.train_photos), ['A1', 'X1'])
            self.assertEqual(tuned.validation, s.validation)

    @unittest.skipUnless(os.path.isdir(split.PLATES) and os.path.isdir(split.CROPS), 'no data')
    def test_no_held_plate_in_any_training_source(self):
        for fold in range(split.FOLDS):
            tuning = {p.text for p in split.load_photos() if split.is_tuning(p.index, fold)}
            for hold_tuning in (False, True):
                s = split.split(hold_tuning=hold_tuning, fold=fold)
                self.assertTrue(s.validation and s.train_photos and s.train_crops)
                self.assertTrue(all(p.index % 3 == fold for p in s.validation))
                trained = {p.text for p in s.train_photos} | {c.text for c in s.train_crops}
                self.assertFalse(trained & s.held_plates)
                self.assertFalse({p.path for p in s.train_photos} & {p.path for p in s.validation})
                self.assertEqual(tuning <= s.held_plates, hold_tuning)


class DecodeTest(unittest.TestCase):
    def test_greedy_ctc(self):
        a = lambda c: preprocess.ALPHABET.index(c) + 1
        cases = [
            ([], ''),
            ([0, 0, 0], ''),
            ([a('A'), a('A'), a('A')], 'A'),                 # one run is one character
            ([a('A'), 0, a('A')], 'AA'),                     # a blank splits a double letter
            ([0, a('7'), a('7'), 0, a('Z'), 0, 0, a('0')], '7Z0'),
            ([a('9'), a('Z')], '9Z'),                        # both ends of the alphabet
        ]
        for classes, text in cases:
            self.assertEqual(preprocess.decode(classes), text, classes)
        self.assertEqual(preprocess.encode('0Z'), [1, 36])


class CutTest(unittest.TestCase):
    def setUp(self):
        # each pixel's value is its own column, so a cut tells where it came from
        self.image = np.tile(np.arange(200, dtype=np.float32), (100, 1))
        self.box = (40, 30, 100, 40)

    def test_without_jitter_the_box_itself(self):
        np.testing.assert_array_equal(augment.cut(self.image, self.box, jitter=False), self.image[30:70, 40:140])

    def test_jitter_never_cuts_off_more_than_a_sliver(self):
        random.seed(3)
        x, _, w, _ = self.box
        for _ in range(500):
            c = augment.cut(self.image, self.box, angle_max=0.0)
            # a 0.9 scale alone takes 5 % off each end; a move adds nothing beyond 3 %
            self.assertLessEqual(c[:, 0].max(), x + 0.05 * w + 1)
            self.assertGreaterEqual(c[:, -1].min(), x + 0.95 * w - 1)
            self.assertTrue(0.85 * w <= c.shape[1] <= 1.35 * w)


class DetectorLineTest(unittest.TestCase):
    def test_which_lines_belong_to_the_labelled_plate(self):
        plate = (100, 50, 200, 60)
        cases = [
            ((120, 60, 160, 40), True),    # the characters inside the plate
            ((90, 55, 220, 45), True),     # a little wider than the labelled box
            ((120, 60, 90, 40), False),    # half the number: the label would name unseen characters
            ((100, 58, 125, 40), False),   # most of the number, not all of it
            ((130, 52, 140, 12), False),   # the state name along the top of the plate
            ((130, 96, 140, 12), False),   # the dealer frame's text along the bottom
            ((100, 10, 200, 40), False),   # the line above the plate (a sticker, a dealer's name)
            ((0, 50, 500, 60), False),     # the plate joined to text beside it
            ((600, 50, 200, 60), False),   # elsewhere in the photo
        ]
        for line, belongs in cases:
            self.assertEqual(engine_cuts.belongs(line, plate), belongs, line)


class SynthTest(unittest.TestCase):
    def test_labels_are_the_printed_plate_characters(self):
        random.seed(5); np.random.seed(5)
        for region in synth.LAYOUTS:
            for _ in range(20):
                img, label = synth.render(region)
                self.assertEqual(img.ndim, 3)
                self.assertTrue(4 <= len(label) <= 10, (region, label))
                self.assertTrue(all(c in preprocess.ALPHABET for c in label), label)
                if region == 'ru':   # letter, three digits, two letters, then the 2-3 digit region code
                    self.assertRegex(label, r'^[ABEKMHOPCTYX]\d{3}[ABEKMHOPCTYX]{2}\d{2,3}$')

    def test_excluded_labels_are_never_drawn(self):
        random.seed(6)
        # the labels the same seed will draw first are the ones most likely to come again
        excluded = frozenset(synth.render('br')[1] for _ in range(200))
        random.seed(6)
        for _ in range(200):
            self.assertNotIn(synth.render('br', exclude=excluded)[1], excluded)


if __name__ == '__main__':
    unittest.main()
