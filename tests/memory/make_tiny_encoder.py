"""Writes a tiny sentence encoder with the memory engine's model contract.

Inputs "input_ids", "attention_mask" and "token_type_ids" (int64, [B, S]); first output
"last_hidden_state" (float32, [B, S, WIDTH]): the row of a fixed table for each token id, so a
pooled vector is the mean of the rows of its tokens. Row i holds (i+1) at column i % WIDTH and
1 at column (i*7+3) % WIDTH.

With a fourth argument LAYERS, that many dense layers (a fixed WIDTH×WIDTH matrix and tanh)
follow the table, so a run costs what a small encoder's does (for benchmarks).

usage: make_tiny_encoder.py <out.onnx> <vocab size> <width> [layers]
"""
import sys

import onnx
from onnx import TensorProto, helper

out, vocab, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
layers = int(sys.argv[4]) if len(sys.argv) > 4 else 0
table = [0.0] * (vocab * width)
for i in range(vocab):
    table[i * width + (i % width)] += float(i + 1)
    table[i * width + ((i * 7 + 3) % width)] += 1.0

nodes = [
    helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0),
    # token_type_ids take part (as zeros they change nothing), so the graph needs all three.
    helper.make_node("Cast", ["token_type_ids"], ["typesf"], to=TensorProto.FLOAT),
    helper.make_node("Unsqueeze", ["typesf", "last_axis"], ["types3"]),
    helper.make_node("Add", ["rows", "types3"], ["h0" if layers else "last_hidden_state"]),
]
initializers = []
for i in range(layers):
    weight = [((r * 31 + c * 17 + i) % 13 - 6) / (6.0 * width) for r in range(width) for c in range(width)]
    initializers.append(helper.make_tensor(f"w{i}", TensorProto.FLOAT, [width, width], weight))
    nodes.append(helper.make_node("MatMul", [f"h{i}", f"w{i}"], [f"m{i}"]))
    nodes.append(helper.make_node("Tanh", [f"m{i}"], ["last_hidden_state" if i == layers - 1 else f"h{i + 1}"]))
graph = helper.make_graph(
    nodes, "tiny-encoder",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["B", "S"]),
     helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["B", "S"]),
     helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["B", "S"])],
    [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["B", "S", width])],
    initializer=[helper.make_tensor("table", TensorProto.FLOAT, [vocab, width], table),
                 helper.make_tensor("last_axis", TensorProto.INT64, [1], [2])] + initializers)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quillmere-tests")
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
