"""Writes a stand-in voice-activity graph with the real model's input and output names:
"output" [1, 1] = the frame's largest absolute sample, "stateN" = the first N values of "state"
flattened (N = 256 as the real model, fewer to break it) plus one, so each run changes the state.

usage: make_vad_standin.py <out.onnx> <state elements> <rank of "sr": 0 or 1>
"""
import sys

import onnx
from onnx import TensorProto, helper

out, n, sr_rank = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
nodes = [
    helper.make_node("Abs", ["input"], ["abs"]),
    helper.make_node("ReduceMax", ["abs"], ["output"], axes=[1], keepdims=1),
    helper.make_node("Flatten", ["state"], ["flat"], axis=0),
    helper.make_node("Slice", ["flat", "starts", "ends", "axes"], ["head"]),
    helper.make_node("Add", ["head", "one"], ["stateN"]),
]
graph = helper.make_graph(
    nodes,
    "vad-standin",
    [
        helper.make_tensor_value_info("input", TensorProto.FLOAT, [None, None]),
        helper.make_tensor_value_info("state", TensorProto.FLOAT, [2, None, 128]),
        helper.make_tensor_value_info("sr", TensorProto.INT64, [1] if sr_rank else []),
    ],
    [
        helper.make_tensor_value_info("output", TensorProto.FLOAT, [None, 1]),
        helper.make_tensor_value_info("stateN", TensorProto.FLOAT, [None, None]),
    ],
    [
        helper.make_tensor("starts", TensorProto.INT64, [1], [0]),
        helper.make_tensor("ends", TensorProto.INT64, [1], [n]),
        helper.make_tensor("axes", TensorProto.INT64, [1], [1]),
        helper.make_tensor("one", TensorProto.FLOAT, [], [1.0]),
    ],
)
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
