"""ATSS: which cells learn which plate box.

For each box, the TOPK cells of each level whose centres are nearest the box
centre are candidates; of those, the ones whose square anchor (ANCHOR x stride,
centred on the cell) overlaps the box by at least the candidates' mean IoU plus
their standard deviation, and whose centre lies inside the box, are positives.
The threshold adapts to each box, so a small plate gets fine-level cells and a
large one coarse-level cells without hand-set size ranges. A cell claimed by
two boxes goes to the one its anchor overlaps more.

Plates are often only a few pixels tall at the engine's input size, so no cell
centre may fall inside one; such a box keeps its best candidate by IoU anyway
rather than teach the head that it is background.
"""
import torch

TOPK = 9
ANCHOR = 5.0


def iou_matrix(a, b):
    """IoU [len(a), len(b)] of x1, y1, x2, y2 boxes."""
    lt = torch.max(a[:, None, :2], b[None, :, :2])
    rb = torch.min(a[:, None, 2:], b[None, :, 2:])
    inter = (rb - lt).clamp(min=0).prod(-1)
    area_a = (a[:, 2:] - a[:, :2]).prod(-1)
    area_b = (b[:, 2:] - b[:, :2]).prod(-1)
    return inter / (area_a[:, None] + area_b[None, :] - inter).clamp(min=1e-9)


def assign(centres, strides, gt, grow=0.0):
    """centres [N, 2], strides [N], gt [G, 4] (x1, y1, x2, y2).

    With `grow` > 0, a box counts as at least `grow` strides wide and tall
    (about its centre) when asking whether a cell's centre lies inside it, so
    that a plate thinner than a cell still has a row of cells inside.
    Returns the box index of each cell [N] (-1: background)."""
    n = centres.shape[0]
    owner = torch.full((n,), -1, dtype=torch.long)
    if gt.shape[0] == 0:
        return owner
    half = strides[:, None] * (ANCHOR / 2)
    anchors = torch.cat([centres - half, centres + half], 1)
    overlaps = iou_matrix(anchors, gt)                                   # [N, G]
    gt_centres = (gt[:, :2] + gt[:, 2:]) / 2
    dist = torch.cdist(centres, gt_centres)                              # [N, G]

    candidates = []
    for s in torch.unique(strides):
        idx = torch.nonzero(strides == s).squeeze(1)
        k = min(TOPK, idx.numel())
        candidates.append(idx[dist[idx].topk(k, 0, largest=False).indices])   # [k, G]
    candidates = torch.cat(candidates)                                   # [C, G]
    cols = torch.arange(gt.shape[0])
    cand_iou = overlaps[candidates, cols[None, :]]                       # [C, G]
    threshold = cand_iou.mean(0) + cand_iou.std(0)
    c = centres[candidates]                                              # [C, G, 2]
    if grow > 0:
        extent = torch.max((gt[:, 2:] - gt[:, :2])[None], grow * strides[candidates][..., None])   # [C, G, 2]
        inside = ((c - gt_centres[None]).abs() < extent / 2 - 0.01).all(-1)
    else:
        inside = ((c - gt[None, :, :2]).min(-1).values > 0.01) & ((gt[None, :, 2:] - c).min(-1).values > 0.01)
    positive = (cand_iou >= threshold[None, :]) & inside

    claim = torch.full((n, gt.shape[0]), -1.0)
    for g in range(gt.shape[0]):
        cells = candidates[positive[:, g], g]
        if cells.numel() == 0:
            cells = candidates[cand_iou[:, g].argmax(), g].view(1)
        claim[cells, g] = overlaps[cells, g]
    best, which = claim.max(1)
    owner[best >= 0] = which[best >= 0]
    return owner
