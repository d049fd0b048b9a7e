"""Writes a one-node float graph: output "y" = input "x" * FACTOR, both float32 [1, n].

usage: make_scale_model.py <out.onnx> <factor>
"""
import sys

import onnx
from onnx import TensorProto, helper

out, factor = sys.argv[1], float(sys.argv[2])
graph = helper.make_graph(
    [helper.make_node("Mul", ["x", "k"], ["y"])],
    "scale",
    [helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, None])],
    [helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, None])],
    [helper.make_tensor("k", TensorProto.FLOAT, [], [factor])],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
