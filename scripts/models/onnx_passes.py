# Graph rewrites that make the PaddleOCR PP-OCRv4 ONNX exports loadable by
# OpenCV 4.6's ONNX importer (Debian bookworm's cv::dnn). Each pass fixes one
# importer limitation; none changes what the network computes. The passes
# work in place on an onnx.ModelProto and return how many nodes they touched,
# so the caller can tell a no-op from a rewrite.
import numpy as np
import onnx
from onnx import helper, numpy_helper, shape_inference


def fix_input_size(model, height, width):
    """Pins the image input to 1x3xHxW.

    The importer rejects dynamic ("zero") dimensions as soon as a Shape node
    reads them, and every later pass relies on static shapes.
    """
    g = model.graph
    weights = {i.name for i in g.initializer}
    touched = 0
    for inp in g.input:
        if inp.name in weights:
            continue
        dims = inp.type.tensor_type.shape.dim
        for dim, value in zip(dims, (1, 3, height, width)):
            dim.ClearField('dim_param')
            dim.dim_value = value
        touched += 1
    return touched


def _attrs(node):
    return {a.name: helper.get_attribute_value(a) for a in node.attribute}


def _static_shapes(model):
    """Runs ONNX shape inference and returns {tensor name: [dims]}."""
    for out in model.graph.output:
        out.type.tensor_type.ClearField('shape')
    del model.graph.value_info[:]
    inferred = shape_inference.infer_shapes(model)
    model.CopyFrom(inferred)
    g = model.graph
    return {vi.name: [d.dim_value for d in vi.type.tensor_type.shape.dim]
            for vi in list(g.value_info) + list(g.input) + list(g.output)}


def _slice(node, x):
    data = x[0]
    a = _attrs(node)
    if 'starts' in a:  # opset < 10 keeps the ranges in attributes
        starts, ends = a['starts'], a['ends']
        axes = a.get('axes', list(range(len(starts))))
        steps = [1] * len(starts)
    else:
        starts, ends = x[1], x[2]
        axes = x[3] if len(x) > 3 else np.arange(len(starts))
        steps = x[4] if len(x) > 4 else np.ones(len(starts), np.int64)
    index = [slice(None)] * data.ndim
    for s, e, ax, st in zip(starts, ends, axes, steps):
        index[int(ax)] = slice(int(s), int(min(e, 2**62)), int(st))
    return data[tuple(index)]


def _evaluate(node, x, shapes):
    """Evaluates one node with numpy when all its inputs are known, else None."""
    op = node.op_type
    a = _attrs(node)
    if op == 'Shape':
        s = shapes.get(node.input[0])
        return np.array(s, np.int64) if s and all(d > 0 for d in s) else None
    if any(v is None for v in x):
        return None
    if op == 'Cast':
        return x[0].astype(onnx.mapping.TENSOR_TYPE_TO_NP_TYPE[a['to']])
    if op == 'Slice':
        return _slice(node, x)
    if op == 'Concat':
        return np.concatenate(x, axis=a['axis'])
    if op == 'Gather':
        return np.take(x[0], x[1], axis=a.get('axis', 0))
    if op == 'Unsqueeze':
        r = x[0]
        for ax in sorted(a.get('axes', list(x[1]) if len(x) > 1 else [])):
            r = np.expand_dims(r, ax)
        return r
    if op == 'Squeeze':
        axes = a.get('axes', list(x[1]) if len(x) > 1 else None)
        return np.squeeze(x[0], axis=tuple(axes) if axes is not None else None)
    if op == 'Reshape':
        return x[0].reshape(x[1])
    if op == 'ConstantOfShape':
        v = numpy_helper.to_array(a['value']) if 'value' in a else np.zeros(1, np.float32)
        return np.full(x[0], v.reshape(-1)[0], dtype=v.dtype)
    arithmetic = {
        'Mul': lambda p: p[0] * p[1],
        'Add': lambda p: p[0] + p[1],
        'Sub': lambda p: p[0] - p[1],
        'Div': lambda p: p[0] // p[1] if p[0].dtype.kind == 'i' else p[0] / p[1],
        'Floor': lambda p: np.floor(p[0]),
        'Equal': lambda p: p[0] == p[1],
        'Where': lambda p: np.where(p[0], p[1], p[2]),
        'Range': lambda p: np.arange(p[0], p[1], p[2]),
        'Identity': lambda p: p[0],
    }
    if op in arithmetic:
        return np.asarray(arithmetic[op](x))
    return None


def fold_shape_arithmetic(model, max_rounds=20):
    """Replaces Shape-driven subgraphs (Shape, Gather, Concat, ...) by constants.

    The recognizer computes its Reshape targets from Shape at run time, which
    the importer cannot follow. With the input size pinned, those values are
    known, so they are evaluated here until nothing more folds.
    """
    total = 0
    for _ in range(max_rounds):
        shapes = _static_shapes(model)
        g = model.graph
        values = {i.name: numpy_helper.to_array(i) for i in g.initializer}
        for n in g.node:
            if n.op_type == 'Constant':
                values[n.output[0]] = numpy_helper.to_array(n.attribute[0].t)
        nodes, folded = [], 0
        for n in g.node:
            result = None
            if n.op_type != 'Constant' and len(n.output) == 1:
                try:
                    result = _evaluate(n, [values.get(i) if i else None for i in n.input], shapes)
                except (ValueError, TypeError, IndexError, KeyError):
                    result = None
            if result is None:
                nodes.append(n)
                continue
            out = n.output[0]
            values[out] = result
            nodes.append(helper.make_node('Constant', [], [out],
                                          value=numpy_helper.from_array(np.asarray(result), out)))
            folded += 1
        used = {i for n in nodes for i in n.input} | {o.name for o in g.output}
        nodes = [n for n in nodes if n.op_type != 'Constant' or n.output[0] in used]
        del g.node[:]
        g.node.extend(nodes)
        total += folded
        if folded == 0:
            break
    return total


def constants_to_initializers(model):
    """Moves Constant nodes into the initializer list.

    The importer chooses the broadcast axis of Add/Mul by looking the second
    operand up among initializers; a Constant node makes it guess wrong.
    """
    g = model.graph
    keep, moved = [], 0
    for n in g.node:
        if n.op_type == 'Constant' and n.attribute and n.attribute[0].name == 'value':
            t = onnx.TensorProto()
            t.CopyFrom(n.attribute[0].t)
            t.name = n.output[0]
            g.initializer.append(t)
            moved += 1
        else:
            keep.append(n)
    del g.node[:]
    g.node.extend(keep)
    return moved


def expand_sequence_biases(model):
    """Expands a 1-D [C] bias added to a [1,T,C] tensor to the full [1,T,C].

    The importer broadcasts a 1-D operand over axis 1 (channels of an image),
    which is the wrong axis for the recognizer's sequence tensors; a full-size
    operand takes the plain element-wise path instead.
    """
    shapes = _static_shapes(model)
    g = model.graph
    weights = {i.name: numpy_helper.to_array(i) for i in g.initializer}
    expanded = 0
    for n in g.node:
        if n.op_type not in ('Add', 'Sub') or len(n.input) != 2:
            continue
        const = [i for i in (0, 1) if n.input[i] in weights]
        if len(const) != 1:
            continue
        c = const[0]
        bias, xs = weights[n.input[c]], shapes.get(n.input[1 - c])
        if bias.ndim == 1 and bias.size > 1 and xs and len(xs) == 3 and all(xs) and xs[2] == bias.size:
            name = '%s_full%d' % (n.input[c], expanded)
            full = np.broadcast_to(bias, xs).astype(bias.dtype).copy()
            g.initializer.append(numpy_helper.from_array(full, name))
            n.input[c] = name
            expanded += 1
    return expanded


def wrap_sequence_scales(model):
    """Wraps Mul/Div by a 1-D [C] constant on a [1,T,C] tensor in Transposes.

    The importer turns such a node into a Scale layer over axis 1. Transposing
    to [1,C,T] first puts C on axis 1, where that layer is right (the
    recognizer's LayerNorm multiplies are the cases).
    """
    shapes = _static_shapes(model)
    g = model.graph
    weights = {i.name: numpy_helper.to_array(i) for i in g.initializer}
    nodes, wrapped = [], 0
    for n in g.node:
        const = [i for i in (0, 1) if n.input[i] in weights] if len(n.input) == 2 else []
        if n.op_type not in ('Mul', 'Div') or len(const) != 1:
            nodes.append(n)
            continue
        c = const[0]
        v = 1 - c
        scale, xs = weights[n.input[c]], shapes.get(n.input[v])
        if not (scale.size > 1 and xs and len(xs) == 3 and xs[2] == scale.size and xs[1] != scale.size):
            nodes.append(n)
            continue
        x_t = '%s_T%d' % (n.input[v], wrapped)
        y = n.output[0]
        y_t = '%s_T%d' % (y, wrapped)
        column = '%s_col%d' % (n.input[c], wrapped)
        g.initializer.append(numpy_helper.from_array(scale.reshape(-1).astype(scale.dtype), column))
        inputs = [None, None]
        inputs[v], inputs[c] = x_t, column
        nodes.append(helper.make_node('Transpose', [n.input[v]], [x_t], perm=[0, 2, 1]))
        del n.input[:]
        n.input.extend(inputs)
        n.output[0] = y_t
        nodes.append(n)
        nodes.append(helper.make_node('Transpose', [y_t], [y], perm=[0, 2, 1]))
        wrapped += 1
    del g.node[:]
    g.node.extend(nodes)
    return wrapped


def clip_bounds_to_attributes(model):
    """Turns Clip(x, min, max) of newer opsets into Clip(x) with min/max attributes.

    The importer only knows the one-input Clip of opset 6. Runs last: the
    resulting nodes no longer match the model's declared opset, so ONNX shape
    inference should not see them again.
    """
    g = model.graph
    weights = {i.name: numpy_helper.to_array(i) for i in g.initializer}
    rewritten = 0
    for n in g.node:
        if n.op_type != 'Clip' or len(n.input) < 2:
            continue
        bounds = [weights.get(name) if name else None for name in list(n.input[1:3]) + ['']][:2]
        if any(name and name not in weights for name in n.input[1:3]):
            raise ValueError('Clip %s has a computed bound; cannot rewrite' % n.name)
        x = n.input[0]
        del n.input[:]
        n.input.append(x)
        lo, hi = bounds
        n.attribute.append(helper.make_attribute('min', float(lo) if lo is not None else -3.4e38))
        n.attribute.append(helper.make_attribute('max', float(hi) if hi is not None else 3.4e38))
        rewritten += 1
    return rewritten
