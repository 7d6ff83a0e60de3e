"""A running average of the weights, kept beside training and never trained itself.

Averaging the last thousand or so steps' weights smooths the noise of the last
batches out of them. It reads the model after each optimiser step and touches
neither the model, the optimiser nor any random stream, so the run's own last
weights are exactly those of a run without it.
"""
import torch


class WeightAverage:
    def __init__(self, model, decay):
        self.decay = decay
        self.steps = 0
        self.state = {k: v.detach().clone() for k, v in model.state_dict().items()}

    def update(self, model):
        self.steps += 1
        # Early on the average would mostly hold the random start: let it follow
        # closely at first and settle to `decay` as steps accumulate.
        d = min(self.decay, (1 + self.steps) / (10 + self.steps))
        with torch.no_grad():
            for k, v in model.state_dict().items():
                if v.is_floating_point():
                    self.state[k].mul_(d).add_(v.detach(), alpha=1 - d)
                else:  # BatchNorm's batch counter: a count, not a weight
                    self.state[k].copy_(v)

    def state_dict(self):
        return self.state
