"""Writes a stand-in codec folder: decoder.onnx with its weights in decoder.data (external data),
taking audio_codes int64 [32, 1, T] and the scalar n_quantizers, giving view_616: the codes as
floats times WEIGHT * n_quantizers / 16, repeated REPS times along a middle axis, so the flat
output at ((q * REPS) + r) * T + t is code (q, t) * WEIGHT; REPS 60 gives 1920 values a frame.

usage: make_codec.py <folder> [--reps N]
"""
import argparse
import os

import numpy
import onnx
from onnx import TensorProto, external_data_helper, helper, numpy_helper

p = argparse.ArgumentParser()
p.add_argument("folder")
p.add_argument("--reps", type=int, default=60)
args = p.parse_args()
os.makedirs(args.folder, exist_ok=True)

nodes = [helper.make_node("Cast", ["audio_codes"], ["codes_f"], to=TensorProto.FLOAT),
         helper.make_node("Cast", ["n_quantizers"], ["nq_f"], to=TensorProto.FLOAT),
         helper.make_node("Div", ["nq_f", "sixteen"], ["nq_scale"]),
         helper.make_node("Mul", ["codes_f", "weight"], ["weighted"]),
         helper.make_node("Mul", ["weighted", "nq_scale"], ["scaled"]),
         helper.make_node("Tile", ["scaled", "reps"], ["view_616"])]
graph = helper.make_graph(
    nodes, "codec",
    [helper.make_tensor_value_info("audio_codes", TensorProto.INT64, [32, 1, None]),
     helper.make_tensor_value_info("n_quantizers", TensorProto.INT64, [])],
    [helper.make_tensor_value_info("view_616", TensorProto.FLOAT, [32, None, None])],
    [numpy_helper.from_array(numpy.array(0.001, dtype=numpy.float32), "weight"),
     numpy_helper.from_array(numpy.array(16.0, dtype=numpy.float32), "sixteen"),
     helper.make_tensor("reps", TensorProto.INT64, [3], [1, args.reps, 1])])
model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
model.ir_version = 8
onnx.checker.check_model(model)
external_data_helper.convert_model_to_external_data(model, all_tensors_to_one_file=True, location="decoder.data",
                                                    size_threshold=0)
onnx.save(model, os.path.join(args.folder, "decoder.onnx"))
