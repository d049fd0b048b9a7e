"""Writes a stand-in small-speech-model folder: the four graphs with the stack's input and output
names, element types and shapes, each keeping its weights in the external data file the stack
expects (two graphs sharing one), a tokenizer.model trained by Debian's spm_train, the engine
manifest and the model store's manifest. What the graphs compute lets a test follow every step:

  prefill        global_hidden [1, n, 768] = n everywhere; present_key_i/value_i [1, n, 1]
  decode step    global_hidden [1, 1, 768] = past_valid_lengths + 1; the cache grows by one row
  sampled frame  frame_token_ids [1, 16] = (hidden + k) mod 1024 for codebook k;
                 should_continue = codes already in repetition_seen_mask < 16 * FRAMES
  audio decoder  audio [1, 2, f * 10]: channel 0 is 0.25, channel 1 is -0.25; audio_lengths = f * 10

usage: make_nano_stack.py <folder> [--frames F] [--bad-code] [--frame-width W]
"""
import argparse
import json
import os
import subprocess
import tempfile

import numpy
import onnx
from onnx import TensorProto, external_data_helper, helper, numpy_helper

p = argparse.ArgumentParser()
p.add_argument("folder")
p.add_argument("--frames", type=int, default=5)
p.add_argument("--bad-code", action="store_true")
p.add_argument("--frame-width", type=int, default=16)
args = p.parse_args()
os.makedirs(args.folder, exist_ok=True)
F, I32, I64 = TensorProto.FLOAT, TensorProto.INT32, TensorProto.INT64
LAYERS, WIDTH, SAMPLES = 12, 768, 10


def save(graph, name, weights):
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    external_data_helper.convert_model_to_external_data(model, all_tensors_to_one_file=True, location=weights,
                                                        size_threshold=0)
    onnx.save(model, os.path.join(args.folder, name))


def t(name, dtype, dims, values):
    # Float weights as raw bytes, so they go to the external data file; the small integer
    # tensors (axes, shapes) stay in the graph, where shape inference reads them.
    if dtype != F:
        return helper.make_tensor(name, dtype, dims, values)
    return numpy_helper.from_array(numpy.array(values, dtype=numpy.float32).reshape(dims), name)


def cache_outputs(shape):
    return [helper.make_tensor_value_info("present_%s_%d" % (kind, i), F, shape)
            for i in range(LAYERS) for kind in ("key", "value")]


# prefill
nodes = [helper.make_node("ReduceSum", ["attention_mask"], ["n"], keepdims=0),
         helper.make_node("Cast", ["n"], ["n_f"], to=F),
         helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F),
         helper.make_node("ReduceSum", ["ids_f", "axis2"], ["row_sum"], keepdims=1),  # [1, n, 1]
         helper.make_node("Mul", ["row_sum", "zero"], ["row_zero"]),
         helper.make_node("Add", ["row_zero", "n_f"], ["row_n"]),
         helper.make_node("Mul", ["row_n", "ones768"], ["global_hidden"])]
for i in range(LAYERS):
    nodes += [helper.make_node("Mul", ["row_n", "zero"], ["k0_%d" % i]),
              helper.make_node("Add", ["k0_%d" % i, "one"], ["present_key_%d" % i]),
              helper.make_node("Add", ["k0_%d" % i, "one"], ["present_value_%d" % i])]
save(helper.make_graph(nodes, "prefill",
                       [helper.make_tensor_value_info("input_ids", I32, [1, None, 17]),
                        helper.make_tensor_value_info("attention_mask", I32, [1, None])],
                       [helper.make_tensor_value_info("global_hidden", F, [1, None, WIDTH])] + cache_outputs([1, None, 1]),
                       [t("ones768", F, [WIDTH], [1.0] * WIDTH), t("zero", F, [], [0.0]), t("one", F, [], [1.0]),
                        t("axis2", I64, [1], [2])]),
     "moss_tts_prefill.onnx", "moss_tts_global_shared.data")

# decode step
ins = [helper.make_tensor_value_info("input_ids", I32, [1, 1, 17]),
       helper.make_tensor_value_info("past_valid_lengths", I32, [1])]
ins += [helper.make_tensor_value_info("past_%s_%d" % (kind, i), F, [1, None, 1])
        for i in range(LAYERS) for kind in ("key", "value")]
nodes = [helper.make_node("Cast", ["past_valid_lengths"], ["len_f"], to=F),
         helper.make_node("Add", ["len_f", "one"], ["next_len"]),
         helper.make_node("Cast", ["input_ids"], ["ids_f"], to=F),
         helper.make_node("ReduceSum", ["ids_f"], ["ids_sum"], keepdims=0),
         helper.make_node("Mul", ["ids_sum", "zero"], ["ids_zero"]),
         helper.make_node("Add", ["next_len", "ids_zero"], ["hidden_value"]),
         helper.make_node("Mul", ["hidden_value", "ones_1_1_768"], ["global_hidden"])]
for i in range(LAYERS):
    for kind in ("key", "value"):
        nodes.append(helper.make_node("Concat", ["past_%s_%d" % (kind, i), "row_one"], ["present_%s_%d" % (kind, i)], axis=1))
save(helper.make_graph(nodes, "decode_step", ins,
                       [helper.make_tensor_value_info("global_hidden", F, [1, 1, WIDTH])] + cache_outputs([1, None, 1]),
                       [t("ones_1_1_768", F, [1, 1, WIDTH], [1.0] * WIDTH), t("zero", F, [], [0.0]), t("one", F, [], [1.0]),
                        t("row_one", F, [1, 1, 1], [1.0])]),
     "moss_tts_decode_step.onnx", "moss_tts_global_shared.data")

# sampled frame
offsets = list(range(16))
keep = [1] * 16
if args.bad_code:
    keep[0], offsets[0] = 0, -1
nodes = [helper.make_node("Slice", ["global_hidden", "s0", "s1", "s_axis"], ["h0"]),  # [1, 1]
         helper.make_node("Cast", ["h0"], ["h0_i"], to=I32),
         helper.make_node("Add", ["h0_i", "range16"], ["raw"]),
         helper.make_node("Mod", ["raw", "k1024"], ["wrapped"]),
         helper.make_node("Mul", ["wrapped", "keep16"], ["kept"]),
         helper.make_node("Add", ["kept", "bad16"], ["codes"]),
         helper.make_node("ReduceSum", ["repetition_seen_mask"], ["seen"], keepdims=0),
         helper.make_node("Less", ["seen", "limit"], ["go"]),
         helper.make_node("Cast", ["go"], ["go_i"], to=I32),
         helper.make_node("ReduceSum", ["audio_random_u"], ["u_sum"], keepdims=0),
         helper.make_node("Add", ["u_sum", "assistant_random_u"], ["u_all"]),
         helper.make_node("Mul", ["u_all", "zero_f"], ["u_zero_f"]),
         helper.make_node("Cast", ["u_zero_f"], ["u_zero"], to=I32),
         helper.make_node("Add", ["go_i", "u_zero"], ["should_continue"])]
if args.frame_width == 16:
    nodes.append(helper.make_node("Identity", ["codes"], ["frame_token_ids"]))
else:
    nodes.append(helper.make_node("Concat", ["codes", "codes"], ["frame_token_ids"], axis=1))
save(helper.make_graph(nodes, "sampled_frame",
                       [helper.make_tensor_value_info("global_hidden", F, [1, WIDTH]),
                        helper.make_tensor_value_info("repetition_seen_mask", I32, [1, 16, 1024]),
                        helper.make_tensor_value_info("assistant_random_u", F, [1]),
                        helper.make_tensor_value_info("audio_random_u", F, [1, 16])],
                       [helper.make_tensor_value_info("should_continue", I32, [1]),
                        helper.make_tensor_value_info("frame_token_ids", I32, [1, args.frame_width])],
                       [t("s0", I64, [1], [0]), t("s1", I64, [1], [1]), t("s_axis", I64, [1], [1]),
                        t("range16", I32, [1, 16], offsets), t("k1024", I32, [], [1024]),
                        t("keep16", I32, [1, 16], keep), t("bad16", I32, [1, 16], [offsets[0] if args.bad_code else 0] + [0] * 15),
                        t("limit", I32, [], [16 * args.frames]), t("zero_f", F, [], [0.0])]),
     "moss_tts_local_fixed_sampled_frame.onnx", "moss_tts_local_shared.data")

# audio decoder
nodes = [helper.make_node("Cast", ["audio_code_lengths"], ["f64"], to=I64),
         helper.make_node("Concat", ["one_one", "f64"], ["reps"], axis=0),
         helper.make_node("Tile", ["base", "reps"], ["audio"]),
         helper.make_node("Mul", ["audio_code_lengths", "samples"], ["lengths"]),
         helper.make_node("ReduceSum", ["audio_codes"], ["codes_sum"], keepdims=1),
         helper.make_node("Mul", ["codes_sum", "zero_i"], ["codes_zero"]),
         helper.make_node("Reshape", ["codes_zero", "shape1"], ["codes_zero1"]),
         helper.make_node("Add", ["lengths", "codes_zero1"], ["audio_lengths"])]
save(helper.make_graph(nodes, "audio_decoder",
                       [helper.make_tensor_value_info("audio_codes", I32, [1, None, 16]),
                        helper.make_tensor_value_info("audio_code_lengths", I32, [1])],
                       [helper.make_tensor_value_info("audio", F, [1, 2, None]),
                        helper.make_tensor_value_info("audio_lengths", I32, [1])],
                       [t("base", F, [1, 2, SAMPLES], [0.25] * SAMPLES + [-0.25] * SAMPLES),
                        t("one_one", I64, [2], [1, 1]), t("samples", I32, [], [SAMPLES]), t("zero_i", I32, [], [0]),
                        t("shape1", I64, [1], [1])]),
     "moss_audio_tokenizer_decode_full.onnx", "moss_audio_tokenizer_decode_shared.data")

# tokenizer
with tempfile.TemporaryDirectory() as tmp:
    corpus = os.path.join(tmp, "corpus.txt")
    with open(corpus, "w") as f:
        for line in ["hello there, how are you today?", "the quick brown fox jumps over the lazy dog.",
                     "speech pieces are spoken one after another.", "a small voice for the tests."] * 20:
            f.write(line + "\n")
    subprocess.run(["spm_train", "--input=" + corpus, "--model_prefix=" + os.path.join(args.folder, "tokenizer"),
                    "--model_type=bpe", "--vocab_size=300", "--hard_vocab_limit=false", "--byte_fallback=true",
                    "--normalization_rule_name=identity", "--minloglevel=2"], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
os.remove(os.path.join(args.folder, "tokenizer.vocab"))

manifest = {
    "tts_config": {"n_vq": 16, "audio_pad_token_id": 1024, "im_start_token_id": 1, "audio_start_token_id": 7,
                   "audio_end_token_id": 9, "audio_user_slot_token_id": 8, "audio_assistant_slot_token_id": 10,
                   "unused": True},
    "prompt_templates": {"user_prompt_prefix_token_ids": [1, 2], "user_prompt_after_reference_token_ids": [3],
                         "assistant_prompt_prefix_token_ids": [4, 5]},
    "builtin_voices": [
        {"voice": "alba", "display_name": "Alba", "group": "a", "audio_file": "alba.wav",
         "prompt_audio_codes": [[11] * 16, [12] * 16]},
        {"voice": "bryn", "display_name": "Bryn", "group": "b", "audio_file": "bryn.wav",
         "prompt_audio_codes": [[21] * 16, [22] * 16, [23] * 16]},
    ],
}
with open(os.path.join(args.folder, "browser_poc_manifest.json"), "w") as f:
    json.dump(manifest, f)
with open(os.path.join(args.folder, "store-manifest.json"), "w") as f:
    json.dump({"model_type": "tts", "params": {}}, f)
