"""The plate head: per level of the neck, two depthwise-separable convolution
blocks and a 1x1 convolution to 1 plate score logit and 44 box logits (4 sides,
left, top, right, bottom, x 11 bins over the side's distance from the cell
centre, 0..10 strides), the layout of the vehicle detector's own box columns,
so that the engine decodes both with one rule.

Also the cell grid and the box decoding that training and evaluation share:
both must be what the engine does with a row of the network's output.
"""
import torch
import torch.nn as nn
import torch.nn.functional as F

STRIDES = (8, 16, 32)
BINS = 11
OUTPUTS = 1 + 4 * BINS
WIDTH = 96            # channels inside the head
SLOPE = 0.1


def separable(cin, cout):
    return nn.Sequential(
        nn.Conv2d(cin, cin, 3, padding=1, groups=cin, bias=False), nn.BatchNorm2d(cin), nn.LeakyReLU(SLOPE),
        nn.Conv2d(cin, cout, 1, bias=False), nn.BatchNorm2d(cout), nn.LeakyReLU(SLOPE))


class PlateHead(nn.Module):
    def __init__(self, channels=(128, 128, 128), width=WIDTH):
        super().__init__()
        self.levels = nn.ModuleList(
            nn.Sequential(separable(c, width), separable(width, width), nn.Conv2d(width, OUTPUTS, 1))
            for c in channels)
        for level in self.levels:
            out = level[-1]
            nn.init.normal_(out.weight, std=0.01)
            # A prior of 1 % plate cells, so that the many empty cells do not
            # swamp the first steps.
            nn.init.constant_(out.bias, 0.0)
            nn.init.constant_(out.bias[:1], -4.595)

    def forward(self, features):
        """Per level [B, 45, h, w]: the score logit, then the box logits."""
        return [level(f) for level, f in zip(self.levels, features)]


def rows(levels):
    """[B, N, 45] in the engine's row order (strides 8, 16, 32; each row by
    row), the score through its sigmoid as the network outputs it."""
    y = torch.cat([t.flatten(2) for t in levels], 2)
    return torch.cat([torch.sigmoid(y[:, :1]), y[:, 1:]], 1).transpose(1, 2)


def grid(height, width, device=None):
    """Cell centres [N, 2] (x, y, input pixels) and strides [N], engine order."""
    centres, strides = [], []
    for s in STRIDES:
        ys, xs = torch.meshgrid(torch.arange(height // s, device=device), torch.arange(width // s, device=device),
                                indexing='ij')
        centres.append(torch.stack([(xs.flatten() + 0.5) * s, (ys.flatten() + 0.5) * s], 1).float())
        strides.append(torch.full((centres[-1].shape[0],), float(s), device=device))
    return torch.cat(centres), torch.cat(strides)


def distances(box_logits):
    """[..., 44] logits -> [..., 4] expected distances in strides (softmax-weighted
    mean of 0..10 per side)."""
    p = F.softmax(box_logits.reshape(*box_logits.shape[:-1], 4, BINS), -1)
    return (p * torch.arange(BINS, dtype=p.dtype, device=p.device)).sum(-1)


def boxes(box_logits, centres, strides):
    """Boxes [..., 4] as x1, y1, x2, y2 in input pixels."""
    d = distances(box_logits) * strides[..., None]
    return torch.cat([centres - d[..., :2], centres + d[..., 2:]], -1)
