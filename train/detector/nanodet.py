"""The frozen vehicle detector (models/nanodet.pt) as a module that also gives its
neck features, so that a plate head can read them.

nanodet.pt is a frozen TorchScript trace: a flat list of aten operators whose
weights are constants. Rather than rebuild NanoDet-g from its sources (which
the setup does not have once nanodet.pt is made), the trace's own graph is run
here operator by operator. The same operators on the same constants give the
same numbers, so the 51 columns of the combined network are those of
nanodet.pt (export.py checks this), and a trace of this module is again a flat
list of the same operators.

The neck features are found by their place in the graph, not by name: each of
the three output convolutions (7 class + 44 box channels) reads a 3x3
convolution, and that convolution's input is the neck's output for the level.
Anything else is refused rather than guessed at.
"""
import torch

COLUMNS = 51          # 7 class scores + 4 sides x 11 bins
STRIDES = (8, 16, 32)


def _producer(value, kind):
    node = value.node()
    if node.kind() != kind:
        raise ValueError('nanodet.pt: expected %s behind %s, found %s' % (kind, value.debugName(), node.kind()))
    return node


def _neck_outputs(graph):
    """The neck's three outputs, in stride order 8, 16, 32, each as (value, its
    number of channels), found by walking back from the output: contiguous <-
    transpose <- cat <- slices <- cat of the three flattened head outputs."""
    y = list(graph.outputs())[0]
    while y.node().kind() in ('aten::contiguous', 'aten::transpose', 'aten::cat', 'aten::slice', 'aten::sigmoid'):
        node = y.node()
        if node.kind() == 'aten::cat':
            parts = list(node.inputsAt(0).node().inputs())
            if len(parts) == len(STRIDES) and all(p.node().kind() == 'aten::flatten' for p in parts):
                break
            y = parts[0]
        else:
            y = node.inputsAt(0)
    else:
        raise ValueError('nanodet.pt: no concatenation of three head outputs before the output')
    features = []
    for flat in parts:
        head = _producer(flat.node().inputsAt(0), 'aten::_convolution')
        if head.inputsAt(1).toIValue().shape[0] != COLUMNS:
            raise ValueError('nanodet.pt: a head convolution without %d outputs' % COLUMNS)
        act = _producer(head.inputsAt(0), 'aten::leaky_relu')
        conv = _producer(act.inputsAt(0), 'aten::_convolution')
        features.append((conv.inputsAt(0), int(conv.inputsAt(1).toIValue().shape[1])))
    return features


class FrozenNanoDet(torch.nn.Module):
    """forward(bgr) -> (detections [B, N, 51], [neck features of strides 8, 16, 32]).

    features(bgr) runs only the operators the features need (training)."""

    def __init__(self, path):
        super().__init__()
        module = torch.jit.load(path, map_location='cpu').eval()
        graph = module.graph
        inputs = list(graph.inputs())
        if len(inputs) != 2:
            raise ValueError('%s: expected a module with one input' % path)
        self.input_name = inputs[1].debugName()
        self.output_name = list(graph.outputs())[0].debugName()
        neck = _neck_outputs(graph)
        self.feature_names = [v.debugName() for v, _ in neck]
        self.channels = [c for _, c in neck]
        # (output names, (operator, its keyword-only arguments) or None for a list, inputs)
        self.steps = []
        self.constants = {}
        for node in graph.nodes():
            outs = [v.debugName() for v in node.outputs()]
            if node.kind() == 'prim::Constant':
                self.constants[outs[0]] = node.output().toIValue()
            elif node.kind() == 'prim::ListConstruct':
                self.steps.append((outs, None, [v.debugName() for v in node.inputs()]))
            elif node.kind().startswith('aten::'):
                op = getattr(torch.ops.aten, node.kind()[len('aten::'):])
                # Arguments after a '*' in the schema must be passed by name.
                keywords = [a.name for a in torch._C.parse_schema(node.schema()).arguments if a.kwarg_only]
                self.steps.append((outs, (op, keywords), [v.debugName() for v in node.inputs()]))
            else:
                raise ValueError('%s: operator %s is not supported' % (path, node.kind()))
        self.feature_steps = self._needed(self.feature_names)
        self.all_steps = self._needed(self.feature_names + [self.output_name])

    def _needed(self, names):
        want, keep = set(names), []
        for step in reversed(self.steps):
            if want.intersection(step[0]):
                keep.append(step)
                want.update(step[2])
        return keep[::-1]

    def _run(self, bgr, steps):
        env = dict(self.constants)
        env[self.input_name] = bgr
        for outs, op, ins in steps:
            args = [env[i] for i in ins]
            if op is None:
                env[outs[0]] = args
            else:
                fn, keywords = op
                split = len(args) - len(keywords)
                env[outs[0]] = fn(*args[:split], **dict(zip(keywords, args[split:])))
        return env

    def forward(self, bgr):
        env = self._run(bgr, self.all_steps)
        return env[self.output_name], [env[n] for n in self.feature_names]

    def features(self, bgr):
        env = self._run(bgr, self.feature_steps)
        return [env[n] for n in self.feature_names]
