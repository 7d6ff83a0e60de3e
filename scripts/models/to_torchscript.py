#!/usr/bin/python3
"""to_torchscript.py det|rec UPSTREAM.onnx CONVERTED.onnx OUT.pt HEIGHT WIDTH
to_torchscript.py plate TRAINED.onnx OUT.pt

Rebuilds one published PP-OCRv4 ONNX model as a frozen TorchScript module with
a 1x3xHEIGHTxWIDTH input, for the engine's libtorch runtime, then checks it:
the TorchScript module and OpenCV's cv::dnn running CONVERTED.onnx (what
convert.py wrote for the engine's default runtime) must give the same output
on a fixed pseudo-random input. It starts from the published model, not from
convert.py's output, because some of convert.py's rewrites lean on how OpenCV
broadcasts, which is not what ONNX (or torch) means by them; only the
rewrites that keep the graph's meaning are applied here. Needs Debian's
python3-torch, python3-onnx, python3-numpy and python3-opencv (run with
/usr/bin/python3).

"plate" rebuilds the plate reader this project trains (engine/trained/) from
its own ONNX file, which OpenCV runs as it is, and checks it the same way,
also in the form the engine runs it in: libtorch's inference optimisation,
which moves the whole graph into oneDNN (TorchNetwork.cpp).

Only the operators of the PP-OCRv4 detector and recognizer and of the plate
reader are known; any other fails the conversion rather than being guessed at.
"""
import sys
import warnings

import cv2
import numpy as np
import onnx
import torch
import torch.nn.functional as F
from onnx import helper, numpy_helper

import onnx_passes as p

# Largest difference from OpenCV's output that still counts as the same
# network: both outputs are probabilities, and float32 sums taken in another
# order differ by about 1e-6.
TOLERANCE = 1e-4


def attributes(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def binary(op):
    return {'Add': torch.add, 'Sub': torch.sub, 'Mul': torch.mul, 'Div': torch.div,
            'Pow': torch.pow, 'MatMul': torch.matmul}[op]


def clip_bounds(xs, a):
    """A Clip's (low, high): attributes up to opset 10, optional inputs after."""
    low = float(xs[1]) if len(xs) > 1 and xs[1] is not None else a.get('min')
    high = float(xs[2]) if len(xs) > 2 and xs[2] is not None else a.get('max')
    return low, high


def run_node(op, xs, a):
    """One ONNX node on torch tensors; xs are its inputs (None for an empty one)."""
    x = xs[0]
    if op in ('Add', 'Sub', 'Mul', 'Div', 'Pow', 'MatMul'):
        return binary(op)(x, xs[1])
    if op == 'Conv':
        p = a.get('pads', [0, 0, 0, 0])
        if p[0] != p[2] or p[1] != p[3]:
            raise SystemExit('Conv with uneven padding is not supported')
        bias = xs[2] if len(xs) > 2 else None
        return F.conv2d(x, xs[1], bias, a.get('strides', [1, 1]), (p[0], p[1]),
                        a.get('dilations', [1, 1]), a.get('group', 1))
    if op == 'ConvTranspose':
        if any(a.get('pads', [0])):
            raise SystemExit('ConvTranspose with padding is not supported')
        bias = xs[2] if len(xs) > 2 else None
        return F.conv_transpose2d(x, xs[1], bias, a['strides'], groups=a.get('group', 1))
    if op == 'BatchNormalization':
        return F.batch_norm(x, xs[3], xs[4], xs[1], xs[2], False, 0.0, a.get('epsilon', 1e-5))
    if op == 'Clip':
        return torch.clamp(x, *clip_bounds(xs, a))
    if op == 'Relu':
        return F.relu(x)
    if op == 'Sigmoid':
        return torch.sigmoid(x)
    if op == 'HardSwish':
        return F.hardswish(x)
    if op == 'ScaleShift':  # x * scale + shift in one pass
        return torch.add(xs[2], x, alpha=float(xs[1]))
    if op == 'HardSigmoid':
        return torch.clamp(x * a['alpha'] + a['beta'], 0.0, 1.0)
    if op == 'Sqrt':
        return torch.sqrt(x)
    if op == 'MaxPool':
        if any(a.get('pads', [0])) or a.get('ceil_mode', 0) or any(d != 1 for d in a.get('dilations', [1])):
            raise SystemExit('MaxPool with padding, ceil mode or dilation is not supported')
        return F.max_pool2d(x, a['kernel_shape'], a['strides'])
    if op == 'GlobalAveragePool':
        return F.adaptive_avg_pool2d(x, 1)
    if op == 'AveragePool':
        if any(a.get('pads', [0])):
            raise SystemExit('AveragePool with padding is not supported')
        return F.avg_pool2d(x, a['kernel_shape'], a['strides'],
                            count_include_pad=bool(a.get('count_include_pad', 0)))
    if op == 'Resize':
        if a.get('mode') != b'nearest' or a.get('coordinate_transformation_mode') != b'asymmetric':
            raise SystemExit('only nearest, asymmetric Resize is supported')
        scales = xs[2]
        return F.interpolate(x, scale_factor=(float(scales[2]), float(scales[3])), mode='nearest')
    if op == 'Concat':
        return torch.cat(xs, dim=a['axis'])
    if op == 'Transpose':
        return x.permute(*a['perm'])
    if op == 'Reshape':
        shape = [int(s) for s in xs[1]]
        shape = [x.shape[i] if s == 0 else s for i, s in enumerate(shape)]
        return x.reshape(shape)
    if op == 'ReduceMean':
        return x.mean(dim=a['axes'], keepdim=bool(a.get('keepdims', 1)))
    if op == 'Softmax':
        return torch.softmax(x, dim=a['axis'])
    if op == 'Squeeze':
        return x.squeeze(a['axes'][0])
    if op == 'Slice':
        # Starts, ends and axes are attributes up to opset 9, inputs after.
        if len(xs) > 1:
            starts, ends = [int(v) for v in xs[1]], [int(v) for v in xs[2]]
            axes = [int(v) for v in xs[3]] if len(xs) > 3 else range(len(starts))
        else:
            starts, ends, axes = a['starts'], a['ends'], a.get('axes', range(len(a['starts'])))
        index = [slice(None)] * x.dim()
        for start, end, axis in zip(starts, ends, axes):
            index[axis] = slice(start, min(end, x.shape[axis]))
        return x[tuple(index)]
    raise SystemExit('operator %s is not supported' % op)


# Steps whose output is a view of their first input's memory (torch's
# reshape may also copy; taken as a view all the same, to be safe).
VIEWS = ('Reshape', 'Transpose', 'Squeeze', 'Slice')


def run_in_place(op, xs, spare, a):
    """One ONNX node written into the memory of an input that no later node
    reads (spare[i]), or None when none can take it. The values are the
    same; one full-size tensor fewer is alive at that step, which is what
    bounds the engine's memory on its largest detector pass. An operand
    smaller than the result (broadcast) cannot take it."""
    x = xs[0]
    if op in ('Relu', 'Sigmoid', 'HardSwish', 'Clip'):
        if not spare[0]:
            return None
        if op == 'Relu':
            return F.relu(x, inplace=True)
        if op == 'Sigmoid':
            return x.sigmoid_()
        if op == 'HardSwish':
            return F.hardswish(x, inplace=True)
        return x.clamp_(*clip_bounds(xs, a))
    if op in ('Add', 'Mul') and len(xs) == 2:
        shape = torch.broadcast_shapes(xs[0].shape, xs[1].shape)
        for i in (0, 1):
            if spare[i] and xs[i].shape == shape and xs[i].dtype == xs[1 - i].dtype:
                return xs[i].add_(xs[1 - i]) if op == 'Add' else xs[i].mul_(xs[1 - i])
    return None


class OnnxGraph(torch.nn.Module):
    """Runs an ONNX graph node by node; traced once, so the walk costs nothing
    later. A step whose input nothing reads after it writes into that input
    (run_in_place), so the traced graph runs those steps in place."""

    def __init__(self, model):
        super().__init__()
        g = model.graph
        self.constants = {i.name: torch.from_numpy(numpy_helper.to_array(i).copy())
                          for i in g.initializer}
        self.nodes = [(n.op_type, list(n.input), list(n.output), attributes(n)) for n in g.node]
        inputs = [i.name for i in g.input if i.name not in self.constants]
        if len(inputs) != 1 or len(g.output) != 1:
            raise SystemExit('expected one input and one output')
        self.input, self.output = inputs[0], g.output[0].name

    def spare_inputs(self):
        """Per node, which of its inputs it may overwrite: values made by an
        earlier node (not the caller's input, not a constant, not the output)
        whose memory no later node reads, and that the node reads once. A
        reshape, transpose, squeeze or slice is a view of its input's memory,
        so a value and its views count as one."""
        root = {}
        for op, ins, outs, _ in self.nodes:
            root[outs[0]] = root.get(ins[0], ins[0]) if op in VIEWS else outs[0]
        memory = [[root.get(i, i) for i in ins] for _, ins, _, _ in self.nodes]
        last_read = {m: k for k, reads in enumerate(memory) for m in reads}
        kept = {self.input, root.get(self.output, self.output)}
        return [[bool(m) and last_read[m] == k and m not in self.constants and m not in kept and reads.count(m) == 1
                 for m in reads] for k, reads in enumerate(memory)]

    def forward(self, x):
        values = dict(self.constants)
        values[self.input] = x
        for (op, ins, outs, a), spare in zip(self.nodes, self.spare_inputs()):
            xs = [values[i] if i else None for i in ins]
            y = run_in_place(op, xs, spare, a)
            values[outs[0]] = run_node(op, xs, a) if y is None else y
        return values[self.output]


def scalar(graph, name, value=None):
    """Whether `name` is a one-element constant (equal to `value` when given)."""
    c = graph.constants.get(name)
    if c is None or c.numel() != 1:
        return False
    return value is None or abs(float(c) - value) < 1e-6


def fuse(graph):
    """Rewrites patterns the published graphs spell out step by step.

    The graphs write hard-swish as x * clip(x + 3, 0, 6) / 6 and follow most
    convolutions and activations with a learnt scale and shift (x * a + b):
    run as written, each step writes a full-size tensor, which is about half
    of the detector's time and much of its memory. A scale and shift after a
    convolution goes into its weights; any other becomes one step. The
    rewrites compute the same values; the check against OpenCV still compares
    the result with the graph as published. Returns how many hard-swishes,
    convolution scale-and-shifts and one-step scale-and-shifts were fused.
    """
    # The nodes reading each value; the graph's output counts as a reader
    # (-1), so a step that produces it is never folded away.
    readers = {graph.output: [-1]}
    for k, (_, ins, _, _) in enumerate(graph.nodes):
        for i in ins:
            readers.setdefault(i, []).append(k)

    def only_user(name, op):
        """The one node reading `name`, when it is an `op` and nothing else reads it."""
        users = readers.get(name, [])
        if len(users) != 1 or users[0] < 0 or graph.nodes[users[0]][0] != op:
            return None
        return users[0]

    def scale_and_shift(mul_index, x):
        """(scale, shift, Add index) when node mul_index computes x * a + b with scalar a and b."""
        scale = [i for i in graph.nodes[mul_index][1] if i != x]
        if len(scale) != 1 or not scalar(graph, scale[0]):
            return None
        mul_out = graph.nodes[mul_index][2][0]
        add = only_user(mul_out, 'Add')
        if add is None:
            return None
        shift = [i for i in graph.nodes[add][1] if i != mul_out]
        if len(shift) != 1 or not scalar(graph, shift[0]):
            return None
        return scale[0], shift[0], add

    dropped, replaced, swish, affine, steps = set(), {}, 0, 0, 0
    for k, (op, ins, outs, a) in enumerate(graph.nodes):
        if k in dropped:
            continue
        if op == 'Add' and len(ins) == 2 and scalar(graph, ins[1], 3.0):
            x = ins[0]
            clip = only_user(outs[0], 'Clip')
            if clip is None:
                continue
            c_ins, c_outs, c_attrs = graph.nodes[clip][1:]
            if len(c_ins) == 3:
                bounded = scalar(graph, c_ins[1], 0.0) and scalar(graph, c_ins[2], 6.0)
            else:
                bounded = c_attrs.get('min') == 0.0 and c_attrs.get('max') == 6.0
            if not bounded:
                continue
            mul = only_user(c_outs[0], 'Mul')
            if mul is None or set(graph.nodes[mul][1]) != {x, c_outs[0]}:
                continue
            div = only_user(graph.nodes[mul][2][0], 'Div')
            if div is None or not scalar(graph, graph.nodes[div][1][1], 6.0):
                continue
            replaced[k] = ('HardSwish', [x], graph.nodes[div][2], {})
            dropped.update({clip, mul, div})
            swish += 1
        elif op == 'Conv' and all(i in graph.constants for i in ins[1:]):
            mul = only_user(outs[0], 'Mul')
            found = scale_and_shift(mul, outs[0]) if mul is not None else None
            if found is None:
                continue
            scale, shift = (float(graph.constants[n]) for n in found[:2])
            w = graph.constants[ins[1]] * scale
            bias = (graph.constants[ins[2]] * scale + shift if len(ins) > 2
                    else torch.full((w.shape[0],), shift))
            names = ['%s_fused_w' % outs[0], '%s_fused_b' % outs[0]]
            graph.constants[names[0]], graph.constants[names[1]] = w, bias
            replaced[k] = ('Conv', [ins[0]] + names, graph.nodes[found[2]][2], a)
            dropped.update({mul, found[2]})
            affine += 1
        elif op == 'Mul' and len(ins) == 2:
            x = [i for i in ins if not scalar(graph, i)]
            found = scale_and_shift(k, x[0]) if len(x) == 1 else None
            if found is None:
                continue
            replaced[k] = ('ScaleShift', [x[0], found[0], found[1]], graph.nodes[found[2]][2], {})
            dropped.add(found[2])
            steps += 1
    graph.nodes = [replaced.get(k, n) for k, n in enumerate(graph.nodes) if k not in dropped]
    return swish, affine, steps


def input_shape(model):
    return [d.dim_value for d in model.graph.input[0].type.tensor_type.shape.dim]


def check_against_opencv(src, module, shape, form='TorchScript module'):
    x = np.random.default_rng(7).uniform(-1, 1, shape).astype(np.float32)
    net = cv2.dnn.readNetFromONNX(src)
    net.setInput(x)
    expected = net.forward()
    with torch.no_grad():
        got = module(torch.from_numpy(x)).numpy()
    if got.shape != expected.shape:
        raise SystemExit('output %s, OpenCV gives %s' % (got.shape, expected.shape))
    diff = float(np.abs(got - expected).max())
    print('  %s: output %s, largest difference from OpenCV %.2g' % (form, list(got.shape), diff))
    if diff > TOLERANCE:
        raise SystemExit('the %s does not match OpenCV (%.3g)' % (form, diff))


def convert_plate_reader(src, dst):
    """The trained plate reader, as it stands (its input is already fixed).
    The oneDNN form is made from the saved file, as the engine makes it."""
    model = onnx.load(src)
    shape = input_shape(model)
    with torch.no_grad():
        traced = torch.jit.freeze(torch.jit.trace(OnnxGraph(model).eval(), torch.zeros(shape), check_trace=False))
    check_against_opencv(src, traced, shape)
    traced.save(dst)
    with torch.no_grad():
        optimized = torch.jit.optimize_for_inference(torch.jit.load(dst))
    check_against_opencv(src, optimized, shape, 'oneDNN form')


def plain_graph(kind, src, height, width):
    """The published model with its input pinned and its shape arithmetic folded."""
    model = onnx.load(src)
    p.fix_input_size(model, height, width)
    if kind == 'rec' and p.fold_shape_arithmetic(model) == 0:
        raise SystemExit('%s: no shape arithmetic to fold; unexpected model' % src)
    p.constants_to_initializers(model)
    return model


def main(argv):
    # Tracing warns that shapes and scales become constants: they are, as
    # the input size is fixed (the detector's graph still takes any size,
    # since its only scales are the upsampling factors).
    warnings.filterwarnings('ignore', category=torch.jit.TracerWarning)
    torch.set_num_threads(1)
    if len(argv) == 4 and argv[1] == 'plate':
        convert_plate_reader(argv[2], argv[3])
        return
    if len(argv) != 7 or argv[1] not in ('det', 'rec'):
        raise SystemExit(__doc__)
    kind, src, converted, dst = argv[1:5]
    model = plain_graph(kind, src, int(argv[5]), int(argv[6]))
    shape = input_shape(model)
    graph = OnnxGraph(model).eval()
    print('  fused: %d hard-swish, %d scale-and-shift into convolutions, %d into one step' % fuse(graph))
    with torch.no_grad():
        traced = torch.jit.freeze(torch.jit.trace(graph, torch.zeros(shape), check_trace=False))
    check_against_opencv(converted, traced, shape)
    traced.save(dst)


if __name__ == '__main__':
    main(sys.argv)
