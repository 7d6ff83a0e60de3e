#!/usr/bin/python3
"""convert.py det|rec IN OUT HEIGHT WIDTH

Rewrites one PP-OCRv4 ONNX model so OpenCV 4.6's cv::dnn loads it with a
fixed 1x3xHEIGHTxWIDTH input. Needs Debian's python3-onnx and python3-numpy
(run with /usr/bin/python3). Prints what each pass changed, and fails if a
pass the model needs changed nothing, so a different upstream export cannot
slip through half converted.
"""
import sys

import onnx
from onnx import shape_inference

import onnx_passes as p


def convert(kind, src, dst, height, width):
    model = onnx.load(src)
    steps = [('fix input size', lambda m: p.fix_input_size(m, height, width), True)]
    if kind == 'rec':
        # The recognizer's Reshape targets come from Shape arithmetic.
        steps.append(('fold shape arithmetic', p.fold_shape_arithmetic, True))
    steps += [
        ('constants to initializers', p.constants_to_initializers, False),
        ('expand sequence biases', p.expand_sequence_biases, kind == 'rec'),
        ('wrap sequence scales', p.wrap_sequence_scales, kind == 'rec'),
    ]
    for name, step, required in steps:
        n = step(model)
        print('  %-26s %d' % (name, n))
        if required and n == 0:
            raise SystemExit('%s: "%s" found nothing to change; unexpected model' % (src, name))
    # Record static shapes (the engine reads the output size from the file)
    # before the Clip rewrite, which ONNX's own checker would reject.
    for out in model.graph.output:
        out.type.tensor_type.ClearField('shape')
    del model.graph.value_info[:]
    model.CopyFrom(shape_inference.infer_shapes(model))
    n = p.clip_bounds_to_attributes(model)
    print('  %-26s %d' % ('clip bounds to attributes', n))
    if kind == 'det' and n == 0:
        raise SystemExit('%s: no Clip to rewrite; unexpected model' % src)
    dims = [[d.dim_value for d in o.type.tensor_type.shape.dim] for o in model.graph.output]
    print('  output', dims)
    onnx.save(model, dst)


def main(argv):
    if len(argv) != 6 or argv[1] not in ('det', 'rec'):
        raise SystemExit(__doc__)
    convert(argv[1], argv[2], argv[3], int(argv[4]), int(argv[5]))


if __name__ == '__main__':
    main(sys.argv)
