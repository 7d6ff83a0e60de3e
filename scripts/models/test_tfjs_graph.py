"""Where TF's semantics are not torch's: python3 -m unittest (in scripts/models/).

Each of these, got wrong, still gives a network of the right shapes whose
detections are merely worse, so only values computed by hand from TF's
definitions show it. The setup's check against TF.js covers the NanoDet graph
as a whole; these cases cover sizes and modes that graph does not use.
"""
import unittest
import warnings

import torch
import torch.nn.functional as F

import tfjs_graph as t

# size, kernel, stride, dilation -> TF's (before, after) for padding='SAME':
# total = max((ceil(size/stride) - 1) * stride + (kernel - 1) * dilation + 1 - size, 0),
# the odd pixel after.
SAME_PADS = [
    (416, 3, 2, 1, (0, 1)),     # even size at stride 2: all after, torch would pad 1 and 1
    (415, 3, 2, 1, (1, 1)),     # odd size at stride 2
    (10, 5, 2, 1, (1, 2)),
    (9, 5, 2, 1, (2, 2)),
    (8, 1, 2, 1, (0, 0)),       # a 1x1 at stride 2 pads nothing
    (10, 3, 1, 1, (1, 1)),
    (10, 4, 1, 1, (1, 2)),      # an even kernel is uneven at stride 1 too
    (10, 3, 1, 2, (2, 2)),      # dilation
]

# input, factor -> TF ResizeBilinear along one axis.
LEGACY = [   # half_pixel_centers=False: sample at dst / factor, the last input repeated
    ([0., 1., 4.], 2, [0., .5, 1., 2.5, 4., 4.]),
    ([0., 3.], 3, [0., 1., 2., 3., 3., 3.]),
    ([5.], 2, [5., 5.]),
]
HALF_PIXEL = [   # half_pixel_centers=True: sample at (dst + 0.5) / factor - 0.5, clamped at 0
    ([0., 4.], 2, [0., 1., 3., 4.]),
    ([0., 2., 4., 6.], 0.5, [1., 5.]),      # halving averages pairs
]


def traced(fn, example):
    with warnings.catch_warnings():
        warnings.simplefilter('ignore', torch.jit.TracerWarning)
        return torch.jit.trace(fn, example, check_trace=False)


class SamePaddingTest(unittest.TestCase):
    def test_pads_follow_tf(self):
        for size, k, s, d, want in SAME_PADS:
            with self.subTest(size=size, kernel=k, stride=s, dilation=d):
                self.assertEqual(t.same_pads(size, k, s, d), want)

    def test_a_traced_convolution_keeps_them_at_other_sizes(self):
        # Pads worked out from a traced size become wrong pads at run time: a
        # 32x48 input came out 8x8. Traced at 16x16, each size here must give
        # what TF gives.
        w = torch.ones(1, 1, 3, 3)

        def conv(x):
            x, padding = t.pad_same(x, (3, 3), (2, 2), (1, 1), 0.0)
            return F.conv2d(x, w, None, 2, padding)

        run = traced(conv, torch.zeros(1, 1, 16, 16))
        for h, w_ in ((32, 48), (64, 32)):
            with self.subTest(size=(h, w_)):
                x = torch.ones(1, 1, h, w_)
                y = run(x)
                self.assertEqual(tuple(y.shape), (1, 1, h // 2, w_ // 2))
                # Padding only after: the first row and column see 3x3 ones,
                # the last ones reach into the padding.
                self.assertEqual(float(y[0, 0, 0, 0]), 9.0)
                self.assertEqual(float(y[0, 0, -1, -1]), 4.0)


class ResizeTest(unittest.TestCase):
    def test_both_modes_on_both_axes(self):
        for mode, cases in (('legacy', LEGACY), ('half-pixel', HALF_PIXEL)):
            for values, factor, want in cases:
                with self.subTest(mode=mode, values=values, factor=factor):
                    row = torch.tensor(values).view(1, 1, 1, -1)
                    for dim in (2, 3):
                        x = row if dim == 3 else row.transpose(2, 3)
                        if mode == 'legacy':
                            y = t.upsample_legacy(x, factor, dim)
                        else:
                            y = t.resize_half_pixel(x.expand(1, 1, len(values), len(values)), factor)
                            y = y[0, 0, 0] if dim == 3 else y[0, 0, :, 0]
                        self.assertEqual(y.flatten().tolist(), want)

    def test_legacy_upsample_traced_at_one_length_serves_another(self):
        run = traced(lambda x: t.upsample_legacy(x, 2, 3), torch.zeros(1, 1, 1, 4))
        y = run(torch.tensor([0., 1., 4.]).view(1, 1, 1, -1))
        self.assertEqual(y.flatten().tolist(), [0., .5, 1., 2.5, 4., 4.])


if __name__ == '__main__':
    unittest.main()
