"""Writes a tiny classifier with the guard's model contract into a folder.

Inputs "input_ids" and "attention_mask" (int64, [1, n]); first output "logits" (float32,
[1, heads]). The main logit is +4 when the window holds the token id FLAG_ID and -4 otherwise;
with two heads the auxiliary logit is the constant AUX_LOGIT.

usage: make_tiny_model.py <out.onnx> <heads: 1 or 2> <flag id> [aux logit]
"""
import sys

import onnx
from onnx import TensorProto, helper

out, heads, flag = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
aux = float(sys.argv[4]) if len(sys.argv) > 4 else -4.0

c = lambda name, dtype, vals, dims=(): helper.make_tensor(name, dtype, list(dims), vals)
nodes = [
    helper.make_node("Constant", [], ["flag"], value=c("flag_v", TensorProto.INT64, [flag])),
    helper.make_node("Equal", ["input_ids", "flag"], ["hit"]),
    helper.make_node("Cast", ["hit"], ["hitf"], to=TensorProto.FLOAT),
    helper.make_node("ReduceMax", ["hitf"], ["any"], axes=[1], keepdims=0),
    helper.make_node("Cast", ["attention_mask"], ["maskf"], to=TensorProto.FLOAT),
    helper.make_node("ReduceMax", ["maskf"], ["live"], axes=[1], keepdims=0),
    helper.make_node("Constant", [], ["eight"], value=c("eight_v", TensorProto.FLOAT, [8.0])),
    helper.make_node("Constant", [], ["four"], value=c("four_v", TensorProto.FLOAT, [4.0])),
    helper.make_node("Mul", ["any", "eight"], ["scaled"]),
    helper.make_node("Sub", ["scaled", "four"], ["raw"]),
    helper.make_node("Mul", ["raw", "live"], ["main"]),
]
if heads == 2:
    nodes += [
        helper.make_node("Constant", [], ["aux"], value=c("aux_v", TensorProto.FLOAT, [aux], (1,))),
        helper.make_node("Concat", ["main", "aux"], ["pair"], axis=0),
    ]
    last = "pair"
else:
    last = "main"
nodes.append(helper.make_node("Constant", [], ["shape"], value=c("shape_v", TensorProto.INT64, [1, heads], (2,))))
nodes.append(helper.make_node("Reshape", [last, "shape"], ["logits"]))

graph = helper.make_graph(
    nodes, "tiny-guard",
    [helper.make_tensor_value_info("input_ids", TensorProto.INT64, [1, "n"]),
     helper.make_tensor_value_info("attention_mask", TensorProto.INT64, [1, "n"])],
    [helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, heads])])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)], producer_name="quillmere-tests")
model.ir_version = 8
onnx.checker.check_model(model)
onnx.save(model, out)
