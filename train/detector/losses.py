"""The losses of generalized focal loss, as NanoDet trains its head with:
quality focal loss on the score (its target is the IoU of the predicted box
with the plate, so that the score ranks boxes by how well they fit), GIoU on
the decoded box and distribution focal loss on each side's bins (the mass goes
to the two bins around the true distance).
"""
import torch
import torch.nn.functional as F

import head as h

WEIGHT_QFL, WEIGHT_GIOU, WEIGHT_DFL = 1.0, 2.0, 0.25
BETA = 2.0


def quality_focal(logits, target):
    """Summed over cells; target in 0..1 (0 for background)."""
    sigma = torch.sigmoid(logits)
    return (F.binary_cross_entropy_with_logits(logits, target, reduction='none')
            * (sigma - target).abs().pow(BETA)).sum()


def giou(pred, gt):
    """Per row 1 - GIoU of x1, y1, x2, y2 boxes."""
    lt, rb = torch.max(pred[:, :2], gt[:, :2]), torch.min(pred[:, 2:], gt[:, 2:])
    inter = (rb - lt).clamp(min=0).prod(-1)
    area_p = (pred[:, 2:] - pred[:, :2]).clamp(min=0).prod(-1)
    area_g = (gt[:, 2:] - gt[:, :2]).prod(-1)
    union = (area_p + area_g - inter).clamp(min=1e-6)
    hull = (torch.max(pred[:, 2:], gt[:, 2:]) - torch.min(pred[:, :2], gt[:, :2])).clamp(min=0).prod(-1)
    return 1 - (inter / union - (hull - union) / hull.clamp(min=1e-6))


def distribution_focal(box_logits, target):
    """box_logits [P, 44], target [P, 4] distances in strides: per row the mean
    over sides of the cross-entropy toward the two bins around the target."""
    t = target.clamp(0, h.BINS - 1 - 0.01)
    left = t.floor().long()
    w_right = t - left
    logp = F.log_softmax(box_logits.reshape(-1, 4, h.BINS), -1)
    nll_left = -logp.gather(-1, left[..., None]).squeeze(-1)
    nll_right = -logp.gather(-1, (left + 1)[..., None]).squeeze(-1)
    return (nll_left * (1 - w_right) + nll_right * w_right).mean(-1)


def target_distances(gt, centres, strides):
    """Distances in strides of a cell centre to the box's left, top, right, bottom."""
    d = torch.cat([centres - gt[:, :2], gt[:, 2:] - centres], 1)
    return d / strides[:, None]


def loss(outputs, owners, gts, centres, strides):
    """outputs [B, N, 45] logits (score logit first); owners [B, N]; gts a list of
    [G, 4]. Returns the total and its parts."""
    score = outputs[..., 0]
    target = torch.zeros_like(score)
    pos = owners >= 0
    n_pos = max(int(pos.sum()), 1)
    parts = {'qfl': score.new_zeros(()), 'giou': score.new_zeros(()), 'dfl': score.new_zeros(())}
    if pos.any():
        b, cell = torch.nonzero(pos, as_tuple=True)
        gt = torch.cat([gts[i][owners[i, pos[i]]] for i in range(len(gts))])
        logits = outputs[b, cell, 1:]
        pred = h.boxes(logits, centres[cell], strides[cell])
        with torch.no_grad():
            lt, rb = torch.max(pred[:, :2], gt[:, :2]), torch.min(pred[:, 2:], gt[:, 2:])
            inter = (rb - lt).clamp(min=0).prod(-1)
            union = (pred[:, 2:] - pred[:, :2]).clamp(min=0).prod(-1) + (gt[:, 2:] - gt[:, :2]).prod(-1) - inter
            quality = inter / union.clamp(min=1e-6)
            weight = torch.sigmoid(score[b, cell]).detach()
        target[b, cell] = quality
        norm = weight.sum().clamp(min=1e-6)
        parts['giou'] = WEIGHT_GIOU * (giou(pred, gt) * weight).sum() / norm
        parts['dfl'] = WEIGHT_DFL * (distribution_focal(logits, target_distances(gt, centres[cell], strides[cell]))
                                     * weight).sum() / norm
    parts['qfl'] = WEIGHT_QFL * quality_focal(score, target) / n_pos
    return sum(parts.values()), parts
