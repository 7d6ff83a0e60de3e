"""A small CRNN read with CTC, built only from layers OpenCV 4.6's ONNX importer runs.

No recurrent layer, reshape, transpose or softmax: the 32 output columns come
straight out of convolutions, and BatchNorm folds into them at export. The
output is logits [N, 37, 1, 32]: class by column, left to right.
"""
import torch.nn as nn

CLASSES = 37


def conv(cin, cout, kernel=3, padding=1):
    return [nn.Conv2d(cin, cout, kernel, padding=padding, bias=False),
            nn.BatchNorm2d(cout), nn.ReLU(inplace=True)]


class PlateCRNN(nn.Module):
    def __init__(self, classes=CLASSES, dropout=0.0):
        super().__init__()
        self.body = nn.Sequential(
            *conv(1, 24), nn.MaxPool2d(2),                      # 16 x 64
            *conv(24, 48), nn.MaxPool2d(2),                     # 8 x 32
            *conv(48, 64), *conv(64, 64), nn.MaxPool2d((2, 1)),  # 4 x 32
            *conv(64, 96), *conv(96, 96), nn.MaxPool2d((2, 1)),  # 2 x 32
            *conv(96, 160, (2, 1), 0),                          # 1 x 32
            # Wide 1-D context so each column sees a whole character and its
            # neighbours, which is what a recurrent layer would otherwise give.
            *conv(160, 160, (1, 3), (0, 1)),
            *conv(160, 160, (1, 5), (0, 2)),
            *conv(160, 160, (1, 3), (0, 1)),
        )
        # Dropout is training-only (the export runs in eval mode, so the graph
        # does not change). Identity at 0 so the default draws no random
        # numbers and the shipped weights still reproduce bit for bit.
        self.drop = nn.Dropout(dropout) if dropout > 0 else nn.Identity()
        self.head = nn.Conv2d(160, classes, 1)

    def forward(self, x):
        return self.head(self.drop(self.body(x)))
