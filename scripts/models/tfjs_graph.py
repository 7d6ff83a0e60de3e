"""A TensorFlow.js graph model (model.json and its weight files) as a torch module.

Used by vehicle_detector.py; needs numpy and Debian's python3-torch (run with
/usr/bin/python3), no TensorFlow. forward() walks the graph node by node and is
meant to be traced: once traced, the walk costs nothing.

Layout. Every 4-D value is held as a torch NCHW tensor, with a flag saying
whether the graph sees it as NHWC. A graph that went from ONNX through TF to
TF.js wraps every convolution in a pair of Transposes (TF convolves NHWC, the
ONNX model was NCHW). With the flag, a Transpose that only changes the layout
costs nothing and leaves nothing in the traced module; kept, each would be a
copy, and with some eighty of them OpenCV 4.6 cannot load the exported ONNX.
Axes (concat, split), pad rows and per-channel constants go through the flag.

Where TF's semantics are not torch's defaults, TF's are written out:
  * padding 'SAME' puts the odd pixel after, not before: a 3x3 convolution at
    stride 2 on an even size pads 0 before and 1 after (see same_pads);
  * ResizeBilinear without half-pixel centres samples at dst * in / out, which
    no torch mode does (see upsample_legacy); with half-pixel centres it is
    torch's align_corners=False.
Shape arithmetic that reads only constants (onnx-tf's reshape targets) is
evaluated once here. Weights stored as float16 are widened to float32: the
model as published is the float16 one. A Pad that feeds a convolution or a
max-pool becomes that step's own padding, and a per-channel constant added to
a convolution its bias.

Only the operators in OPS are known; any other stops the conversion rather
than being guessed at.
"""
import base64
import collections
import json
import math
import os

import numpy as np
import torch
import torch.nn.functional as F

DTYPES = {'float32': np.float32, 'float16': np.float16, 'int32': np.int32}

# The held (NCHW) axis of each axis of an NHWC view.
HELD_AXIS = (0, 2, 3, 1)

# A graph value: the tensor we hold, whether the graph sees it as NHWC, and a
# padding not applied yet (held-axis rows [before, after], and the fill), so
# that a convolution or pool reading it can pad as part of its own work.
Held = collections.namedtuple('Held', 'tensor nhwc pad fill', defaults=(None, 0.0))


def same_pads(size, kernel, stride, dilation):
    """TF's (before, after) padding of one axis for padding='SAME'.

    `size` must be a plain int. Under tracing, a tensor's size mixed with int
    arithmetic turns into pads computed at run time from the wrong operands;
    as constants they are right for every input whose sides are multiples of
    32, since every stride-2 layer then sees an even size.
    """
    size = int(size)
    total = max((math.ceil(size / stride) - 1) * stride + (kernel - 1) * dilation + 1 - size, 0)
    return total // 2, total - total // 2


def pad_same(x, kernel, strides, dilations, fill):
    """x and the padding to give a torch conv or pool for TF's 'SAME'.

    Torch pads both sides alike; when TF's pads differ, x is padded here and
    the step gets no padding of its own.
    """
    (top, bottom), (left, right) = (same_pads(x.shape[2 + i], kernel[i], strides[i], dilations[i])
                                    for i in (0, 1))
    if top == bottom and left == right:
        return x, (top, left)
    return F.pad(x, (left, right, top, bottom), value=fill), (0, 0)


def _from(x, dim, start):
    """x[start:] along dim. A slice traces shape-free; narrow() would fix the length."""
    return x[(slice(None),) * dim + (slice(start, None),)]


def upsample_legacy(x, factor, dim):
    """TF's ResizeBilinear without half-pixel centres (nor aligned corners) by an
    integer factor along one axis: output factor*i + r is x[i] + r/factor (x[i+1] - x[i]),
    with the last x standing in for the missing x[n]."""
    after = torch.cat([_from(x, dim, 1), _from(x, dim, -1)], dim)
    step = after - x
    return torch.stack([x + step * (r / factor) for r in range(factor)], dim + 1).flatten(dim, dim + 1)


def resize_half_pixel(x, factor):
    """TF's ResizeBilinear with half-pixel centres, when out = in * factor exactly:
    both sample at (dst + 0.5) / factor - 0.5, clamped at 0, without antialiasing."""
    return F.interpolate(x, scale_factor=float(factor), mode='bilinear', align_corners=False)


def load_graph(path):
    """The graph's nodes and its weights: name -> numpy array, float16 widened to float32."""
    with open(path) as f:
        model = json.load(f)
    folder, weights = os.path.dirname(path), {}
    for group in model['weightsManifest']:
        data = b''
        for part in group['paths']:
            with open(os.path.join(folder, part), 'rb') as f:
                data += f.read()
        offset = 0
        for entry in group['weights']:
            quantization = entry.get('quantization', {})
            stored = quantization.get('dtype', entry['dtype'])
            if stored not in DTYPES or entry['dtype'] not in DTYPES or 'scale' in quantization:
                raise SystemExit('%s: %s is stored as %s %s; not supported'
                                 % (path, entry['name'], stored, quantization or ''))
            count = int(np.prod(entry['shape'], dtype=np.int64))
            a = np.frombuffer(data, DTYPES[stored], count, offset)
            offset += a.nbytes
            weights[entry['name']] = a.astype(DTYPES[entry['dtype']]).reshape(entry['shape'])
        if offset != len(data):
            raise SystemExit('%s: the weights manifest does not cover its files' % path)
    return model['modelTopology']['node'], weights


def attr(node, key, default=None):
    """One attribute of a node, decoded (the JSON writes strings in base64 and ints as strings)."""
    v = node.get('attr', {}).get(key)
    if v is None:
        return default
    if 's' in v:
        return base64.b64decode(v['s']).decode()
    if 'list' in v:
        items = v['list']
        if 's' in items:
            return [base64.b64decode(s).decode() for s in items['s']]
        return [int(i) for i in items.get('i', [])] or [float(f) for f in items.get('f', [])]
    for field, kind in (('i', int), ('f', float), ('b', bool)):
        if field in v:
            return kind(v[field])
    return v


def value_name(ref):
    """'n' and 'n:0' are the same value, the first output of node n."""
    node, _, k = ref.partition(':')
    return node if k in ('', '0') else ref


def sparse_to_dense(indices, shape, values, default):
    dense = np.full(shape.tolist(), default, values.dtype)
    dense[tuple(indices.reshape(-1, dense.ndim).T)] = values
    return dense


FOLDABLE = {'SparseToDense': sparse_to_dense, 'AddV2': np.add, 'Add': np.add}


def fold_constants(nodes, consts):
    """Evaluates the nodes that read only constants; returns how many."""
    folded, changed = 0, True
    while changed:
        changed = False
        for n in nodes:
            ins = [value_name(i) for i in n.get('input', []) if not i.startswith('^')]
            if n['name'] in consts or not ins or any(i not in consts for i in ins):
                continue
            if n['op'] not in FOLDABLE:
                raise SystemExit('cannot evaluate %s (%s) on constants' % (n['name'], n['op']))
            consts[n['name']] = FOLDABLE[n['op']](*(consts[i] for i in ins))
            folded += 1
            changed = True
    return folded


class TfjsGraph(torch.nn.Module):
    """Runs the graph up to `outputs` (value names). Takes and returns held tensors:
    the input is NCHW even if the graph's placeholder is NHWC, and so are 4-D outputs."""

    def __init__(self, path, outputs):
        super().__init__()
        nodes, self.consts = load_graph(path)
        self.folded = fold_constants(nodes, self.consts)
        self.nodes = {n['name']: n for n in nodes}
        placeholders = [n for n in nodes if n['op'] == 'Placeholder']
        if len(placeholders) != 1:
            raise SystemExit('%s: expected one input, found %d' % (path, len(placeholders)))
        self.input = placeholders[0]['name']
        shape = [int(d['size']) for d in attr(placeholders[0], 'shape')['shape']['dim']]
        # A graph converted from ONNX takes NCHW; a native TF one NHWC.
        self.input_nhwc = shape[3] in (1, 3) and shape[1] not in (1, 3)
        self.input_shape = [shape[i] for i in (0, 3, 1, 2)] if self.input_nhwc else shape
        self.outputs = [value_name(o) for o in outputs]
        self.steps, self.biases_fused = self._plan()
        self.factors = {}           # ResizeBilinear -> out/in, learnt on the first call
        with torch.no_grad():
            self(torch.zeros(self.input_shape))

    def _tensor_inputs(self, node):
        return [value_name(i) for i in node.get('input', [])
                if not i.startswith('^') and value_name(i) not in self.consts]

    def _plan(self):
        """The steps the outputs need, each after its inputs; a per-channel
        constant added to a convolution read by nothing else becomes its bias."""
        order, seen = [], set()

        def visit(name):
            node = name.partition(':')[0]
            if node in seen or node in self.consts or node == self.input:
                return
            if node not in self.nodes:
                raise SystemExit('no node %s in the graph' % node)
            seen.add(node)
            for i in self._tensor_inputs(self.nodes[node]):
                visit(i)
            order.append(self.nodes[node])

        for o in self.outputs:
            visit(o)
        readers = collections.Counter(self.outputs)
        for n in order:
            readers.update(self._tensor_inputs(n))

        steps, fused = {}, 0
        for n in order:
            op, name = n['op'], n['name']
            if op not in OPS:
                raise SystemExit('operator %s (%s) is not supported' % (op, name))
            step = {'op': op, 'name': name, 'node': n,
                    'inputs': [value_name(i) for i in n.get('input', []) if not i.startswith('^')]}
            if op == 'Conv2D':
                step.update(self._conv_weights(n))
            elif op in ('Add', 'AddV2') and len(step['inputs']) == 2:
                x, c = step['inputs']
                if x in self.consts:
                    x, c = c, x
                conv = steps.get(x)
                if (conv is not None and conv['op'] == 'Conv2D' and conv['bias'] is None and readers[x] == 1
                        and c in self.consts and self.consts[c].shape == (conv['weight'].shape[0],)):
                    del steps[x]
                    step = dict(conv, name=name, bias=torch.from_numpy(self.consts[c].astype(np.float32)))
                    fused += 1
            steps[name] = step
        return list(steps.values()), fused

    def _conv_weights(self, n):
        if attr(n, 'data_format', 'NHWC') != 'NHWC':
            raise SystemExit('%s: only NHWC convolutions are supported' % n['name'])
        if attr(n, 'padding') not in ('SAME', 'VALID'):
            raise SystemExit('%s: padding %s is not supported' % (n['name'], attr(n, 'padding')))
        kernel = self.consts[value_name(n['input'][1])]           # [kh, kw, in, out]
        return {'weight': torch.from_numpy(np.ascontiguousarray(kernel.transpose(3, 2, 0, 1), np.float32)),
                'bias': None, 'strides': attr(n, 'strides')[1:3],
                'dilations': (attr(n, 'dilations') or [1, 1, 1, 1])[1:3], 'padding': attr(n, 'padding')}

    def conv_behind(self, name):
        """The convolution step whose output `name` is, through any Transposes."""
        name = value_name(name)
        while True:
            step = next((s for s in self.steps if s['name'] == name), None)
            if step is not None and step['op'] == 'Conv2D':
                return step
            node = self.nodes.get(name)
            if node is None or node['op'] != 'Transpose':
                raise SystemExit('%s is not the output of a convolution' % name)
            name = value_name(node['input'][0])

    def keep_channels(self, name, channels):
        """Keeps only `channels`, in that order, of the convolution behind output
        `name`. Exact: each output channel of a convolution has its own weights."""
        if value_name(name) not in self.outputs:
            raise SystemExit('%s is not an output' % name)
        conv = self.conv_behind(name)
        index = torch.tensor(channels)
        conv['weight'] = conv['weight'][index].contiguous()
        if conv['bias'] is not None:
            conv['bias'] = conv['bias'][index].contiguous()

    def forward(self, x):
        env = {self.input: Held(x, self.input_nhwc)}
        for step in self.steps:
            OPS[step['op']](self, step, env)
        return tuple(self._take(env, o) for o in self.outputs)

    # Values and constants as the steps read them.

    def _take(self, env, name):
        """The tensor of a value, padded if a padding is pending."""
        v = env[name]
        if v.pad is None:
            return v.tensor
        return F.pad(v.tensor, [int(p) for p in v.pad[::-1].reshape(-1)], value=v.fill)

    def _const(self, name):
        return self.consts[name]

    def _operand(self, name, env, nhwc):
        """A tensor, or a constant shaped to broadcast as TF does against a value of that view."""
        if name not in self.consts:
            return self._take(env, name)
        c = self.consts[name].astype(np.float32)
        if c.ndim == 0:
            return float(c)
        t = torch.from_numpy(c)
        if nhwc and c.ndim == 1:
            return t.view(1, -1, 1, 1)
        if nhwc and c.ndim == 4:
            return t.permute(0, 3, 1, 2)
        if nhwc:
            raise SystemExit('constant %s of shape %s against an NHWC value' % (name, c.shape))
        return t

    def _spatial_input(self, env, name, fill, limit):
        """A convolution's or pool's input and the padding it takes over from a
        pending Pad of `fill`: even on both sides, at most `limit`, nothing on N or C."""
        v = env[name]
        if not v.nhwc:
            raise SystemExit('%s: expected an NHWC input' % name)
        p = v.pad
        if (p is not None and v.fill == fill and not p[:2].any() and p[2, 0] == p[2, 1]
                and p[3, 0] == p[3, 1] and max(p[2, 0], p[3, 0]) <= limit):
            return v.tensor, (int(p[2, 0]), int(p[3, 0]))
        return self._take(env, name), (0, 0)


def _held_rows(rows, nhwc):
    """TF pad rows (one per axis of the graph's view) as rows of held axes."""
    rows = np.asarray(rows, np.int64).reshape(-1, 2)
    if not nhwc:
        return rows
    held = np.zeros_like(rows)
    for axis, row in enumerate(rows):
        held[HELD_AXIS[axis]] = row
    return held


def _axis(axis, v):
    axis = int(axis) % v.tensor.dim()
    return HELD_AXIS[axis] if v.nhwc else axis


def op_conv(g, s, env):
    k = s['weight'].shape[2:]
    if s['padding'] == 'SAME':
        x, padding = pad_same(g._take(env, s['inputs'][0]), k, s['strides'], s['dilations'], 0.0)
    else:
        x, padding = g._spatial_input(env, s['inputs'][0], 0.0, math.inf)
    y = F.conv2d(x, s['weight'], s['bias'], s['strides'], padding, s['dilations'])
    env[s['name']] = Held(y, True)


def op_max_pool(g, s, env):
    n = s['node']
    if attr(n, 'data_format', 'NHWC') != 'NHWC':
        raise SystemExit('%s: only NHWC pooling is supported' % s['name'])
    k, strides = attr(n, 'ksize')[1:3], attr(n, 'strides')[1:3]
    if attr(n, 'padding') == 'SAME':
        x, padding = pad_same(g._take(env, s['inputs'][0]), k, strides, (1, 1), -math.inf)
    elif attr(n, 'padding') == 'VALID':
        # Torch pads a pool with -inf, and by at most half the kernel.
        x, padding = g._spatial_input(env, s['inputs'][0], -math.inf, min(k) // 2)
    else:
        raise SystemExit('%s: padding %s is not supported' % (s['name'], attr(n, 'padding')))
    # Torch's CPU max pool over NCHW memory takes a slow path that also
    # finds every maximum's index: 3.4 ms of the vehicle detector's 19 at
    # 384x224 on one thread. Over channels-last memory, there and back, it
    # takes 0.9 ms, with the same maxima; left channels-last, the layers
    # after it ran slower by as much on an NCHW input. On the channels-last
    # input the engine gives (engine/torch/TorchNetwork.cpp) the pool's input
    # is channels-last already, and leaving its output so measured the same
    # (12.2 against 12.4 ms). ONNX knows no memory formats: the export is the
    # plain pool.
    y = F.max_pool2d(x.contiguous(memory_format=torch.channels_last), k, strides, padding)
    env[s['name']] = Held(y.contiguous(), True)


def op_pad(g, s, env):
    x, rows = s['inputs'][:2]
    fill = float(g._const(s['inputs'][2])) if s['op'] == 'PadV2' else 0.0
    v = env[x]
    env[s['name']] = Held(g._take(env, x), v.nhwc, _held_rows(g._const(rows), v.nhwc), fill)


def op_transpose(g, s, env):
    v = env[s['inputs'][0]]
    perm = g._const(s['inputs'][1]).tolist()
    if v.tensor.dim() == 4 and perm == ([0, 3, 1, 2] if v.nhwc else [0, 2, 3, 1]):
        env[s['name']] = v._replace(nhwc=not v.nhwc)      # the same data in the other view
        return
    x = g._take(env, s['inputs'][0])
    env[s['name']] = Held((x.permute(0, 2, 3, 1) if v.nhwc else x).permute(*perm), False)


def op_add(g, s, env):
    tensors = [i for i in s['inputs'] if i not in g.consts]
    views = {env[i].nhwc for i in tensors if env[i].tensor.dim() == 4}
    if len(views) > 1:
        raise SystemExit('%s: adds values of different layouts' % s['name'])
    nhwc = views.pop() if views else False
    a, b = (g._operand(i, env, nhwc) for i in s['inputs'])
    env[s['name']] = Held(a + b, nhwc)


def op_unary(fn):
    def run(g, s, env):
        v = env[s['inputs'][0]]
        env[s['name']] = Held(fn(g._take(env, s['inputs'][0]), s['node']), v.nhwc)
    return run


def op_concat(g, s, env):
    parts, axis = s['inputs'][:-1], g._const(s['inputs'][-1])
    if len({env[p].nhwc for p in parts}) != 1:
        raise SystemExit('%s: concatenates values of different layouts' % s['name'])
    v = env[parts[0]]
    env[s['name']] = Held(torch.cat([g._take(env, p) for p in parts], _axis(axis, v)), v.nhwc)


def op_split(g, s, env):
    x, sizes, axis = s['inputs']
    sizes, v = g._const(sizes).tolist(), env[x]
    if -1 in sizes:
        raise SystemExit('%s: a split size of -1 is not supported' % s['name'])
    parts = torch.split(g._take(env, x), sizes, _axis(g._const(axis), v))
    for k, part in enumerate(parts):
        env[s['name'] if k == 0 else '%s:%d' % (s['name'], k)] = Held(part, v.nhwc)


def op_reshape(g, s, env):
    v = env[s['inputs'][0]]
    x = g._take(env, s['inputs'][0])
    # TF reshapes in the order of its own view.
    x = x.permute(0, 2, 3, 1) if v.nhwc else x
    env[s['name']] = Held(x.reshape([int(d) for d in g._const(s['inputs'][1])]), False)


def op_resize(g, s, env):
    n, v = s['node'], env[s['inputs'][0]]
    if not v.nhwc:
        raise SystemExit('%s: expected an NHWC input' % s['name'])
    if attr(n, 'align_corners'):
        raise SystemExit('%s: align_corners is not supported' % s['name'])
    x = g._take(env, s['inputs'][0])
    if s['name'] not in g.factors:
        # The graph gives output sizes for its own input size; as a factor the
        # step fits any size.
        out, size = g._const(s['inputs'][1]).tolist(), [int(d) for d in x.shape[2:]]
        if out[0] * size[1] != out[1] * size[0]:
            raise SystemExit('%s: resizes %s to %s, not by one factor' % (s['name'], size, out))
        factor = out[0] / size[0]
        if factor != int(factor) and 1 / factor != int(1 / factor):
            raise SystemExit('%s: factor %g is not n or 1/n' % (s['name'], factor))
        g.factors[s['name']] = factor
    factor = g.factors[s['name']]
    if attr(n, 'half_pixel_centers'):
        y = resize_half_pixel(x, factor)
    elif factor == int(factor):
        y = upsample_legacy(upsample_legacy(x, int(factor), 2), int(factor), 3)
    else:
        raise SystemExit('%s: downscaling without half-pixel centres is not supported' % s['name'])
    env[s['name']] = Held(y, True)


OPS = {
    'Conv2D': op_conv,
    'MaxPool': op_max_pool,
    'Pad': op_pad,
    'PadV2': op_pad,
    'Transpose': op_transpose,
    'Add': op_add,
    'AddV2': op_add,
    'LeakyRelu': op_unary(lambda x, n: F.leaky_relu(x, attr(n, 'alpha', 0.2))),
    'Sigmoid': op_unary(lambda x, n: torch.sigmoid(x)),
    'Identity': op_unary(lambda x, n: x),
    'ConcatV2': op_concat,
    'SplitV': op_split,
    'Reshape': op_reshape,
    'ResizeBilinear': op_resize,
}
