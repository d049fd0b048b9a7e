"""Writes a stand-in ONNX speech stack folder: the four graphs with the stack's input and output
names, element types and shapes, tts.json, unicode_indexer.json, voice style packs and the model
store's manifest. What the graphs compute is chosen so a test can tell every input arrived:

  duration        = tokens in text_mask * PER_TOKEN * mean(style_dp)               shape [1]
  text_emb        = text_ids (as floats) * text_mask                                [1, 1, L]
  denoised_latent = noisy_latent * min(current_step, 1)
                    + (current_step + 1) * latent_mask * total_step / 8             [1, C, T]
  wav_tts         = tile(flatten(latent) / 72, REPEAT)                              [1, C*T*REPEAT]

so eight steps 0..7 with total 8 leave 36 on every frame and the vocoder says 0.5 everywhere.

usage: make_stack.py <folder> [--repeat N] [--per-token S] [--rename-duration NAME]
"""
import argparse
import json
import os

import onnx
from onnx import TensorProto, helper

p = argparse.ArgumentParser()
p.add_argument("folder")
p.add_argument("--repeat", type=int, default=4)
p.add_argument("--per-token", type=float, default=1 / 64)
p.add_argument("--rename-duration", default="duration")
p.add_argument("--sample-rate", type=int, default=1000)
args = p.parse_args()

F, I = TensorProto.FLOAT, TensorProto.INT64
onnx_dir = os.path.join(args.folder, "onnx")
os.makedirs(onnx_dir, exist_ok=True)
os.makedirs(os.path.join(args.folder, "voice_styles"), exist_ok=True)


def const(name, value):
    return helper.make_tensor(name, F, [], [value])


def ints(name, values):
    return helper.make_tensor(name, I, [len(values)], values)


def save(graph, name):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, os.path.join(onnx_dir, name))


def zero_of(x, out):
    # 0 * sum(x): ties an input into the graph without changing the result.
    return [helper.make_node("ReduceSum", [x], [out + "_s"], keepdims=0),
            helper.make_node("Mul", [out + "_s", "zero"], [out])]


ids = helper.make_tensor_value_info("text_ids", I, [1, None])
mask = helper.make_tensor_value_info("text_mask", F, [1, 1, None])
style_dp = helper.make_tensor_value_info("style_dp", F, [1, None, None])
style_ttl = helper.make_tensor_value_info("style_ttl", F, [1, None, None])

# duration predictor
nodes = [helper.make_node("ReduceSum", ["text_mask", "axes12"], ["tokens"], keepdims=0),
         helper.make_node("ReduceMean", ["style_dp"], ["dp_mean"], keepdims=0),
         helper.make_node("Mul", ["tokens", "per_token"], ["scaled"]),
         helper.make_node("Mul", ["scaled", "dp_mean"], ["styled"])]
nodes += [helper.make_node("Cast", ["text_ids"], ["ids_f"], to=F)] + zero_of("ids_f", "z_ids")
nodes += [helper.make_node("Add", ["styled", "z_ids"], [args.rename_duration])]
save(helper.make_graph(nodes, "duration_predictor", [ids, style_dp, mask],
                       [helper.make_tensor_value_info(args.rename_duration, F, [1])],
                       [ints("axes12", [1, 2]), const("per_token", args.per_token), const("zero", 0.0)]),
     "duration_predictor.onnx")

# text encoder
nodes = [helper.make_node("Cast", ["text_ids"], ["ids_f"], to=F),
         helper.make_node("Unsqueeze", ["ids_f", "axes1"], ["ids_3d"]),
         helper.make_node("Mul", ["ids_3d", "text_mask"], ["masked"])]
nodes += zero_of("style_ttl", "z_ttl") + [helper.make_node("Add", ["masked", "z_ttl"], ["text_emb"])]
save(helper.make_graph(nodes, "text_encoder", [ids, style_ttl, mask],
                       [helper.make_tensor_value_info("text_emb", F, [1, 1, None])],
                       [ints("axes1", [1]), const("zero", 0.0)]),
     "text_encoder.onnx")

# vector estimator
ins = [helper.make_tensor_value_info("noisy_latent", F, [1, None, None]),
       helper.make_tensor_value_info("text_emb", F, [1, None, None]), style_ttl,
       helper.make_tensor_value_info("latent_mask", F, [1, 1, None]), mask,
       helper.make_tensor_value_info("current_step", F, [1]),
       helper.make_tensor_value_info("total_step", F, [1])]
nodes = [helper.make_node("Min", ["current_step", "one"], ["keep"]),
         helper.make_node("Mul", ["noisy_latent", "keep"], ["kept"]),
         helper.make_node("Add", ["current_step", "one"], ["step1"]),
         helper.make_node("Div", ["total_step", "eight"], ["total_scale"]),
         helper.make_node("Mul", ["step1", "total_scale"], ["inc"]),
         helper.make_node("Mul", ["latent_mask", "inc"], ["add"]),
         helper.make_node("Add", ["kept", "add"], ["sum0"])]
nodes += zero_of("text_emb", "z1") + zero_of("style_ttl", "z2") + zero_of("text_mask", "z3")
nodes += [helper.make_node("Add", ["sum0", "z1"], ["sum1"]), helper.make_node("Add", ["sum1", "z2"], ["sum2"]),
          helper.make_node("Add", ["sum2", "z3"], ["denoised_latent"])]
save(helper.make_graph(nodes, "vector_estimator", ins,
                       [helper.make_tensor_value_info("denoised_latent", F, [1, None, None])],
                       [const("one", 1.0), const("eight", 8.0), const("zero", 0.0)]),
     "vector_estimator.onnx")

# vocoder
nodes = [helper.make_node("Flatten", ["latent"], ["flat"], axis=1),
         helper.make_node("Div", ["flat", "k72"], ["scaled"]),
         helper.make_node("Tile", ["scaled", "reps"], ["wav_tts"])]
save(helper.make_graph(nodes, "vocoder", [helper.make_tensor_value_info("latent", F, [1, None, None])],
                       [helper.make_tensor_value_info("wav_tts", F, [1, None])],
                       [const("k72", 72.0), ints("reps", [1, args.repeat])]),
     "vocoder.onnx")

with open(os.path.join(onnx_dir, "tts.json"), "w") as f:
    json.dump({"ae": {"sample_rate": args.sample_rate, "base_chunk_size": 5},
               "ttl": {"chunk_compress_factor": 2, "latent_dim": 3}, "other": 1}, f)
with open(os.path.join(onnx_dir, "unicode_indexer.json"), "w") as f:
    json.dump(list(range(0, 256)), f)


def pack(name, dp_value):
    style = {"style_ttl": {"data": [[[0.25] * 4] * 2], "dims": [1, 2, 4]},
             "style_dp": {"data": [[[dp_value] * 3]], "dims": [1, 1, 3]}}
    with open(os.path.join(args.folder, "voice_styles", name + ".json"), "w") as f:
        json.dump(style, f)


pack("F1", 1.0)
pack("M1", 2.0)
with open(os.path.join(args.folder, "store-manifest.json"), "w") as f:
    json.dump({"model_type": "tts", "params": {}}, f)
