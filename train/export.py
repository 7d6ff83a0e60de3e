"""Writes the trained weights as ONNX (opset 11) and checks OpenCV reads it alike.

python3 export.py CHECKPOINT OUT.onnx

BatchNorm is folded into the convolutions by the exporter (eval mode, constant
folding), so the graph holds only Conv, Relu and MaxPool. The check loads the
file with cv2.dnn, the engine's importer, and compares its logits with torch's
on validation cuts: the export fails if any op is foreign or any reading differs.
"""
import sys

import cv2
import numpy as np
import onnx
import torch

import preprocess
import split
from model import PlateCRNN
from readers import validation_cuts

ALLOWED_OPS = {'Conv', 'Relu', 'MaxPool'}


def export(checkpoint, path):
    model = PlateCRNN()
    model.load_state_dict(torch.load(checkpoint, map_location='cpu'))
    model.eval()
    torch.onnx.export(model, torch.zeros(1, 1, preprocess.HEIGHT, preprocess.WIDTH), path,
                      opset_version=11, do_constant_folding=True,
                      training=torch.onnx.TrainingMode.EVAL,
                      input_names=['image'], output_names=['logits'])
    return model


def check(model, path, cuts):
    ops = {n.op_type for n in onnx.load(path).graph.node}
    if not ops <= ALLOWED_OPS:
        raise SystemExit('%s: ops beyond Conv/Relu/MaxPool: %s' % (path, sorted(ops - ALLOWED_OPS)))
    net = cv2.dnn.readNetFromONNX(path)
    worst, differ = 0.0, 0
    for _, _, c in cuts:
        x = preprocess.to_input(c)[None, None]
        net.setInput(x)
        ours = net.forward()
        with torch.no_grad():
            theirs = model(torch.from_numpy(x)).numpy()
        worst = max(worst, float(np.abs(ours - theirs).max()))
        differ += preprocess.decode(ours.argmax(1)[0, 0]) != preprocess.decode(theirs.argmax(1)[0, 0])
    print('%s: ops %s; OpenCV %s vs torch on %d cuts: largest logit difference %.2e, readings that differ %d'
          % (path, sorted(ops), cv2.__version__, len(cuts), worst, differ))
    if differ or worst > 1e-3:
        raise SystemExit('OpenCV does not reproduce the torch model')


if __name__ == '__main__':
    cv2.setNumThreads(1)
    torch.set_num_threads(1)
    model = export(sys.argv[1], sys.argv[2])
    check(model, sys.argv[2], validation_cuts(split.split().validation))
