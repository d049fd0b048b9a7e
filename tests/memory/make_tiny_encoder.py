"""Writes a tiny sentence encoder with the memory engine's model contract.

Inputs "input_ids", "attention_mask" and "token_type_ids" (int64, [B, S]); first output
"last_hidden_state" (float32, [B, S, WIDTH]): the row of a fixed table for each token id, so a
pooled vector is the mean of the rows of its tokens. Row i holds (i+1) at column i % WIDTH and
1 at column (i*7+3) % WIDTH.

usage: make_tiny_encoder.py <out.onnx> <vocab size> <width>
"""
import sys

import onnx
from onnx import TensorProto, helper

out, vocab, width = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
table = [0.0] * (vocab * width)
for i in range(vocab):
    table[i * width + (i % width)] += float(i + 1)
    table[i * width + ((i * 7 + 3) % width)] += 1.0

nodes = [
    helper.make_node("Gather", ["table", "input_ids"], ["rows"], axis=0),
    # token_type_ids take part (as zeros they change nothing), so the graph needs all three.
    helper.make_node("Cast", ["token_type_ids"], ["typesf"], to=TensorProto.FLOAT),
    helper.make_node("Unsqueeze", ["typesf", "last_axis"], ["types3"]),
    helper.make_node("Add", ["rows", "types3"], ["last_hidden_state"]),
]
graph = helper.make_graph(
    nodes, "tiny-encoder",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, ["B", "S"]),
     helper.make_tensor_value_info("attention_mask", TensorProto.INT64, ["B", "S"]),
     helper.make_tensor_value_info("token_type_ids", TensorProto.INT64, ["B", "S"])],
    [helper.make_tensor_value_info("last_hidden_state", TensorProto.FLOAT, ["B", "S", width])],
    initializer=[helper.make_tensor("table", TensorProto.FLOAT, [vocab, width], table),
                 helper.make_tensor("last_axis", TensorProto.INT64, [1], [2])])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quillmere-tests")
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
