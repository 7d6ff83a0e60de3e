"""The TorchScript conversion's rewrites on small graphs: python3 -m unittest (in scripts/models/).

A rewrite that fires where it must not (an intermediate another node also
reads, a per-channel scale taken for one number) would change what the
network computes; the setup step's check against OpenCV covers the two
published models, these cases the patterns themselves.
"""
import os
import tempfile
import unittest

import numpy as np
import onnx
import torch
from onnx import TensorProto, helper, numpy_helper

import to_torchscript as t

C = 4  # channels of the test graphs


def constant(name, value):
    return numpy_helper.from_array(np.asarray(value, dtype=np.float32), name)


def graph(nodes, initializers):
    g = helper.make_graph(
        nodes, 'g', [helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, C, 5, 6])],
        [helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, C, 5, 6])], initializers)
    return helper.make_model(g)


def hard_swish(x, out, three='three'):
    return [helper.make_node('Add', [x, three], [out + '_a']),
            helper.make_node('Clip', [out + '_a', 'zero', 'six'], [out + '_c']),
            helper.make_node('Mul', [x, out + '_c'], [out + '_m']),
            helper.make_node('Div', [out + '_m', 'six'], [out])]


SCALARS = [constant('three', 3.0), constant('zero', 0.0), constant('six', 6.0),
           constant('a', 0.5), constant('b', 0.25)]
rng = np.random.default_rng(3)
WEIGHTS = [constant('w', rng.normal(size=(C, C, 3, 3))), constant('bias', rng.normal(size=C)),
           constant('per_channel', rng.normal(size=(1, C, 1, 1)))]


def conv(x, out):
    return helper.make_node('Conv', [x, 'w', 'bias'], [out], kernel_shape=[3, 3], pads=[1, 1, 1, 1])


CASES = [
    # name, nodes, (hard-swish, conv scale-and-shift, one-step scale-and-shift)
    ('hard-swish', hard_swish('x', 'y'), (1, 0, 0)),
    ('x + 3 also read elsewhere',
     hard_swish('x', 'h') + [helper.make_node('Relu', ['h_a'], ['r']),
                             helper.make_node('Add', ['h', 'r'], ['y'])], (0, 0, 0)),
    ('scale and shift after a convolution',
     [conv('x', 'c'), helper.make_node('Mul', ['c', 'a'], ['m']),
      helper.make_node('Add', ['m', 'b'], ['y'])], (0, 1, 0)),
    ('convolution output also read elsewhere',
     [conv('x', 'c'), helper.make_node('Mul', ['c', 'a'], ['m']),
      helper.make_node('Add', ['m', 'b'], ['s']), helper.make_node('Add', ['s', 'c'], ['y'])], (0, 0, 1)),
    ('per-channel scale after a convolution',
     [conv('x', 'c'), helper.make_node('Mul', ['c', 'per_channel'], ['m']),
      helper.make_node('Add', ['m', 'b'], ['y'])], (0, 0, 0)),
    ('scale and shift after an activation',
     [helper.make_node('Relu', ['x'], ['r']), helper.make_node('Mul', ['a', 'r'], ['m']),
      helper.make_node('Add', ['m', 'b'], ['y'])], (0, 0, 1)),
]


def checked_graph(nodes):
    """The test graph of `nodes` with the shared constants, checked as ONNX."""
    model = graph(nodes, SCALARS + WEIGHTS)
    onnx.checker.check_model(model)
    return model


def random_input():
    return torch.from_numpy(rng.uniform(-5, 5, (1, C, 5, 6)).astype(np.float32))


class FuseTest(unittest.TestCase):
    def test_rewrites_fire_where_they_may_and_keep_the_values(self):
        x = random_input()
        for name, nodes, counts in CASES:
            with self.subTest(name):
                model = checked_graph(nodes)
                plain, fused = t.OnnxGraph(model), t.OnnxGraph(model)
                self.assertEqual(t.fuse(fused), counts)
                with torch.no_grad():
                    np.testing.assert_allclose(fused(x).numpy(), plain(x).numpy(), rtol=1e-5, atol=1e-5)


def step_by_step(model, x):
    """The graph's value computed as written, each step into a new tensor."""
    g = t.OnnxGraph(model)
    values = dict(g.constants, **{g.input: x})
    for op, ins, outs, a in g.nodes:
        values[outs[0]] = t.run_node(op, [values[i] if i else None for i in ins], a)
    return values[g.output]


IN_PLACE_CASES = [
    # name, nodes, steps the traced graph runs in place
    ('activation after a convolution', [conv('x', 'c'), helper.make_node('Relu', ['c'], ['y'])], 1),
    ('the caller\'s input is never written', [helper.make_node('Relu', ['x'], ['y'])], 0),
    ('a value read again later',
     [conv('x', 'c'), helper.make_node('Relu', ['c'], ['r']), helper.make_node('Add', ['c', 'r'], ['y'])], 1),
    ('a view of a value read again later',
     [conv('x', 'c'), helper.make_node('Transpose', ['c'], ['v'], perm=[0, 1, 3, 2]),
      helper.make_node('Sigmoid', ['v'], ['s']), helper.make_node('Transpose', ['s'], ['u'], perm=[0, 1, 3, 2]),
      helper.make_node('Mul', ['u', 'c'], ['y'])], 1),
    ('a smaller operand is not written into',
     [conv('x', 'c'), helper.make_node('GlobalAveragePool', ['c'], ['g']),
      helper.make_node('Mul', ['g', 'x'], ['y'])], 0),
    ('a broadcast constant added to a spare value',
     [conv('x', 'c'), helper.make_node('Add', ['per_channel', 'c'], ['y'])], 1),
]


class InPlaceTest(unittest.TestCase):
    """Steps run in place only where no later step reads the memory they
    overwrite: one that fired there would change the network's output."""

    def test_in_place_steps_keep_the_values(self):
        x = random_input()
        for name, nodes, in_place in IN_PLACE_CASES:
            with self.subTest(name):
                model = checked_graph(nodes)
                with torch.no_grad():
                    traced = torch.jit.trace(t.OnnxGraph(model).eval(), x.clone(), check_trace=False)
                    before = x.clone()
                    np.testing.assert_array_equal(traced(x).numpy(), step_by_step(model, x).numpy())
                self.assertTrue(torch.equal(x, before))
                kinds = [n.kind() for n in traced.graph.nodes() if n.kind().startswith('aten::')]
                self.assertEqual(sum(k.endswith('_') for k in kinds), in_place, kinds)


class PlateReaderTest(unittest.TestCase):
    """The plate reader's own kinds of steps, on a one-channel input: a
    convolution wider than tall with padding on the sides only, and a pool
    that halves the height alone. Read the wrong way round, either would
    still run but give another output shape or values, which the check
    against OpenCV must catch; read right, the file saves and loads."""

    def test_conversion_matches_opencv_and_loads(self):
        w = constant('wide', rng.normal(size=(3, 1, 1, 3)))
        nodes = [helper.make_node('Conv', ['x', 'wide'], ['c'], kernel_shape=[1, 3], pads=[0, 1, 0, 1]),
                 helper.make_node('Relu', ['c'], ['r']),
                 helper.make_node('MaxPool', ['r'], ['y'], kernel_shape=[2, 1], strides=[2, 1])]
        g = helper.make_graph(nodes, 'g', [helper.make_tensor_value_info('x', TensorProto.FLOAT, [1, 1, 8, 12])],
                              [helper.make_tensor_value_info('y', TensorProto.FLOAT, [1, 3, 4, 12])], [w])
        with tempfile.TemporaryDirectory() as d:
            src, dst = os.path.join(d, 'reader.onnx'), os.path.join(d, 'reader.pt')
            onnx.save(helper.make_model(g, opset_imports=[helper.make_opsetid('', 11)]), src)
            t.convert_plate_reader(src, dst)
            self.assertEqual(list(torch.jit.load(dst)(torch.zeros(1, 1, 8, 12)).shape), [1, 3, 4, 12])


if __name__ == '__main__':
    unittest.main()
