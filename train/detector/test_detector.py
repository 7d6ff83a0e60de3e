"""Checks of the plate head's decoding, assignment, the fold split and the
export: cd train/detector && /usr/bin/python3 -m unittest

Only the export checks need models/nanodet.pt (skipped without it); none
needs the photo folders.
"""
import math
import os
import tempfile
import unittest

import cv2
import numpy as np
import torch

import assign
import data
import evaluate
import head as h
import losses
import report

NANODET = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'models', 'nanodet.pt')


def engine_boxes(rows, height, width, score_col, bins=11):
    """ObjectDetector.cpp's boxAt and sideDistance, written out literally, over
    every row of an output: (x1, y1, x2, y2) per row."""
    out, r = [], 0
    for s in (8, 16, 32):
        for y in range(height // s):
            for x in range(width // s):
                reg = rows[r, score_col + 1:]
                dist = []
                for side in range(4):
                    logits = reg[side * bins:(side + 1) * bins]
                    top = max(logits)
                    e = [math.exp(v - top) for v in logits]
                    dist.append(sum(ek * k for k, ek in enumerate(e)) / sum(e))
                cx, cy = (x + 0.5) * s, (y + 0.5) * s
                out.append((cx - dist[0] * s, cy - dist[1] * s, cx + dist[2] * s, cy + dist[3] * s))
                r += 1
    assert r == rows.shape[0]
    return np.array(out)


def random_head(seed=0):
    """A head with weights and batch-norm statistics far from their defaults."""
    torch.manual_seed(seed)
    head = h.PlateHead()
    with torch.no_grad():
        for m in head.modules():
            if isinstance(m, torch.nn.BatchNorm2d):
                m.running_mean.uniform_(-1, 1)
                m.running_var.uniform_(0.5, 2)
                m.weight.uniform_(0.5, 1.5)
                m.bias.uniform_(-0.5, 0.5)
            elif isinstance(m, torch.nn.Conv2d):
                m.weight.normal_(0, 0.3)
    return head.eval()


class Decoding(unittest.TestCase):
    height, width = 64, 96

    def setUp(self):
        head = random_head()
        feats = [torch.randn(1, 128, self.height // s, self.width // s) for s in h.STRIDES]
        with torch.no_grad():
            self.levels = head(feats)
        self.rows = h.rows(self.levels)[0].numpy().astype(np.float64)
        self.want = engine_boxes(self.rows, self.height, self.width, score_col=0)

    def test_training_decode_is_the_engines(self):
        # The layout train.py computes its losses on, decoded as training does.
        logits = torch.cat([t.flatten(2) for t in self.levels], 2).transpose(1, 2)[0]
        centres, strides = h.grid(self.height, self.width)
        got = h.boxes(logits[:, 1:], centres, strides).numpy()
        np.testing.assert_allclose(got, self.want, atol=1e-3)
        np.testing.assert_allclose(torch.sigmoid(logits[:, 0]).numpy(), self.rows[:, 0], atol=1e-6)

    def test_evaluation_decode_is_the_engines(self):
        got = evaluate.decode(self.rows, self.width, self.height, score_col=0, floor=-1)
        np.testing.assert_allclose(got[:, :4], self.want, atol=1e-3)

    def test_target_distances_decode_back_to_the_box(self):
        # Logits putting each side's mass on the two bins around its target
        # distance decode to the box itself: the sides of the targets are
        # those of the decoding, in the same order.
        centres, strides = h.grid(self.height, self.width)
        cells = torch.tensor([3, 40, 100, 125])             # strides 8, 8, 16, 32
        sides = torch.tensor([[3.375, 0.25, 0.0, 9.9], [1.0, 2.5, 6.0, 0.5], [0.1, 4.0, 2.2, 1.0], [0.0, 1.5, 0.6, 0.9]])
        c, s = centres[cells], strides[cells][:, None]
        gt = torch.cat([c - sides[:, :2] * s, c + sides[:, 2:] * s], 1)
        t = losses.target_distances(gt, c, strides[cells])
        torch.testing.assert_close(t, sides)
        lo = t.floor().long()
        p = torch.full((4, 4, h.BINS), 1e-12)
        p.scatter_(2, lo[..., None], (1 - (t - lo))[..., None])
        p.scatter_add_(2, (lo + 1)[..., None], (t - lo)[..., None])
        got = h.boxes(p.log().reshape(4, -1), centres[cells], strides[cells])
        torch.testing.assert_close(got, gt, atol=1e-3, rtol=0)


class Assignment(unittest.TestCase):
    size = 320

    def positives(self, *boxes):
        centres, strides = h.grid(self.size, self.size)
        owners = assign.assign(centres, strides, torch.tensor(boxes, dtype=torch.float32))
        return centres, strides, owners

    def test_boxes_of_each_scale(self):
        # (box, the strides its positives may have)
        cases = [((100, 101, 124, 109), {8}),             # a distant plate, 24 x 8
                 ((100, 100, 164, 120), {8, 16}),         # 64 x 20
                 ((60, 100, 260, 170), {16, 32}),         # 200 x 70, a close-up
                 ((10, 10, 310, 160), {32})]              # filling the picture
        for box, allowed in cases:
            with self.subTest(box=box):
                centres, strides, owners = self.positives(box)
                pos = owners == 0
                self.assertGreaterEqual(int(pos.sum()), 1)
                self.assertLessEqual(int(pos.sum()), 3 * assign.TOPK)
                self.assertTrue(set(strides[pos].tolist()) <= allowed, strides[pos].tolist())
                c = centres[pos]
                self.assertTrue(bool(((c[:, 0] > box[0]) & (c[:, 0] < box[2])
                                      & (c[:, 1] > box[1]) & (c[:, 1] < box[3])).all()))

    def test_a_plate_between_cell_centres_keeps_one_cell(self):
        centres, strides, owners = self.positives((101, 101, 106, 104))
        pos = torch.nonzero(owners == 0).squeeze(1)
        self.assertEqual(pos.numel(), 1)
        self.assertEqual(float(strides[pos]), 8)
        self.assertLess(float((centres[pos] - torch.tensor([103.5, 102.5])).norm()), 8)

    def test_neighbouring_plates_each_get_cells(self):
        _, _, owners = self.positives((40, 100, 100, 120), (104, 100, 164, 120), (300, 300, 310, 306))
        for g in range(3):
            self.assertGreaterEqual(int((owners == g).sum()), 1)

    def test_no_plates_no_positives(self):
        centres, strides = h.grid(self.size, self.size)
        self.assertTrue(bool((assign.assign(centres, strides, torch.zeros(0, 4)) < 0).all()))


class Folds(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        root = self.dir.name
        for region in ('br', 'eu', 'us'):
            os.makedirs(os.path.join(root, region))
            for k in range(7):
                name = '%s%02d' % (region, k)
                cv2.imwrite(os.path.join(root, region, name + '.jpg'), np.full((40, 60, 3), 100, np.uint8))
                with open(os.path.join(root, region, name + '.txt'), 'w') as f:
                    f.write('%s.jpg\t10\t10\t20\t8\tP%s\n' % (name, name))
        self.root = root

    def tearDown(self):
        self.dir.cleanup()

    def test_no_fold_trains_on_its_held_photos(self):
        everything = set()
        for fold in range(3):
            trained = {p for p, _ in data.dev_training(fold, self.root)}
            held = {p.path for p in data.held(fold, self.root)}
            self.assertFalse(trained & held)
            self.assertEqual({p.index % 3 for p in data.held(fold, self.root)}, {fold})
            self.assertEqual(len(trained) + len(held), 21)
            everything |= held
        self.assertEqual(len(everything), 21)            # every photo is held by one fold

    def test_the_sampler_draws_only_training_photos(self):
        oi = os.path.join(self.root, 'oi')
        os.makedirs(os.path.join(oi, 'images'))
        cv2.imwrite(os.path.join(oi, 'images', 'a.jpg'), np.zeros((50, 80, 3), np.uint8))
        with open(os.path.join(oi, 'boxes.tsv'), 'w') as f:
            f.write('a.jpg\t5\t5\t30\t10\n')
        crops = data.Crops(1, seed=3, open_images_root=oi, plates_root=self.root)
        held = {p.path for p in data.held(1, self.root)}
        self.assertEqual(len(crops.dev), 15)
        self.assertFalse({p.path for p in crops.dev} & held)
        images, boxes = crops.batch(4)
        self.assertEqual(tuple(images.shape), (4, 3) + data.CROP)


class Placing(unittest.TestCase):
    def test_boxes_stay_on_their_plates(self):
        # A white plate on black, box exactly on it: after scaling, shifting
        # and mirroring, the box's centre and size must be those of the white
        # mass to a small fraction of a pixel (the image is sampled about pixel
        # centres, the boxes are in pixel-edge coordinates). The plate's edges
        # are blurred so that sampling it every few pixels keeps its centre.
        img = np.zeros((300, 400, 3), np.float32)
        img[120:150, 100:190] = 255
        img = np.rint(cv2.GaussianBlur(img, (0, 0), 4)).astype(np.uint8)
        box = np.array([[100, 120, 190, 150]], np.float32)
        # (sx, sy, ox, oy, flip)
        cases = [(1.0, 1.0, 0, 0, False), (0.3, 0.3, 0, 0, False), (0.3, 0.27, -7.3, 2.6, False),
                 (0.3, 0.3, 0, 0, True), (0.45, 0.5, 4.2, -3.1, True), (1.7, 1.6, 120.5, 150.2, True)]
        for sx, sy, ox, oy, flip in cases:
            with self.subTest(sx=sx, sy=sy, ox=ox, oy=oy, flip=flip):
                out, boxes = data.place(img, box, sx, sy, ox, oy, flip)
                mass = out[..., 0].astype(np.float64) / 255
                ys, xs = np.mgrid[0:out.shape[0], 0:out.shape[1]] + 0.5
                centre = [(xs * mass).sum() / mass.sum(), (ys * mass).sum() / mass.sum()]
                self.assertEqual(len(boxes), 1)
                b = boxes[0]
                np.testing.assert_allclose(centre, [(b[0] + b[2]) / 2, (b[1] + b[3]) / 2], atol=0.05)
                np.testing.assert_allclose(mass.sum(), (b[2] - b[0]) * (b[3] - b[1]), rtol=0.03)


class Thresholds(unittest.TestCase):
    def records(self, fold_scores):
        rs = []
        for fold, scores in fold_scores.items():
            for k, s in enumerate(scores):
                rs.append({'fold': fold, 'region': 'us', 'photo': '%d' % k, 'box': '384x224',
                           'found': [[s, 0.8], [0.9, 0.0]]})
        return rs

    def test_a_folds_threshold_ignores_its_own_photos(self):
        others = {1: [0.9, 0.8, 0.7, 0.6], 2: [0.85, 0.75, 0.65, 0.5]}
        a = report.threshold_for(0, self.records({0: [0.99] * 4, **others}), '384x224')
        b = report.threshold_for(0, self.records({0: [0.02] * 4, **others}), '384x224')
        self.assertEqual(a, b)
        self.assertEqual(a, 0.5)                          # every plate of the other folds kept

    def test_the_threshold_keeps_the_share_asked_for(self):
        rs = self.records({1: [0.9] * 99 + [0.1]})
        self.assertEqual(report.choose_threshold(rs, 0.99), 0.9)   # one plate in 100 may go
        self.assertEqual(report.choose_threshold(rs, 1.0), 0.1)


class EngineRules(unittest.TestCase):
    def test_input_size(self):
        # (photo w, h, box w, h) -> input w, h as ObjectDetector::inputSize
        cases = [((1280, 720, 384, 224), (384, 224)), ((1000, 750, 384, 224), (320, 224)),
                 ((480, 640, 384, 224), (192, 224)), ((1920, 1080, 512, 288), (512, 288)),
                 ((640, 3, 384, 224), (384, 32))]
        for args, want in cases:
            self.assertEqual(evaluate.input_size(*args), want, args)

    def test_thresholding_recorded_boxes_is_suppressing_above_the_threshold(self):
        # report.py thresholds the boxes kept at the floor; the engine
        # suppresses only the boxes above its threshold. The two must agree.
        rng = np.random.default_rng(5)
        xy = rng.uniform(0, 100, (150, 2))
        wh = rng.uniform(5, 30, (150, 2))
        found = [tuple(np.r_[xy[i], xy[i] + wh[i], rng.uniform(0.01, 1)]) for i in range(150)]
        kept = evaluate.suppressed(found)
        for t in (0.05, 0.3, 0.6, 0.9):
            self.assertEqual(evaluate.suppressed([f for f in found if f[4] >= t]), [k for k in kept if k[4] >= t])


@unittest.skipUnless(os.path.exists(NANODET), 'needs models/nanodet.pt')
class Export(unittest.TestCase):
    def test_combined_network_keeps_old_columns_and_adds_the_heads(self):
        import export
        head = random_head(1)
        net = export.PlateDetector(NANODET, head.state_dict()).eval()
        original = torch.jit.load(NANODET).eval()
        x = torch.rand(1, 3, 64, 96) * 255
        with torch.no_grad():
            got = net(x)
            want_old = original(x)
            want_new = h.rows(head(net.nanodet.features(x)))
        self.assertEqual(tuple(got.shape), (1, 8 * 12 + 4 * 6 + 2 * 3, 96))
        self.assertEqual(float((got[..., :51] - want_old).abs().max()), 0.0)
        torch.testing.assert_close(got[..., 51:], want_new, atol=1e-4, rtol=1e-4)   # batch norm folded


if __name__ == '__main__':
    unittest.main()
