"""Writes a tiny llama model file with random weights for the local runtime's tests.

make_tiny_gguf.py <gguf-py folder> <output path> [context length]

Two layers, 64-wide embeddings, 4 attention heads sharing 2 key/value heads, and a vocabulary
of the three control tokens, the 256 byte tokens, the printable ASCII letters and a few words,
so the model server loads it in well under a second. Its answers are noise; the tests look at
their shape only.

The weights are random but rigged so that the model never picks a control or byte token: one
embedding dimension is large in every token and survives the tiny layers, and the output rows of
those tokens point away from it. So an answer is always valid text and runs to its token limit.
"""
import sys

sys.path.insert(0, sys.argv[1])
import numpy as np  # noqa: E402
import gguf  # noqa: E402

out = sys.argv[2]
ctx = int(sys.argv[3]) if len(sys.argv) > 3 else 2048

n_embd, n_ff, n_layer, n_head, n_head_kv = 64, 128, 2, 4, 2
words = ["\u2581the", "\u2581a", "\u2581model", "\u2581answer", "\u2581hello", "\u2581world",
         "\u2581local", "\u2581is", "\u2581of", "\u2581and", "\u2581to", "\u2581in"]
chars = [chr(c) for c in range(0x21, 0x7F)]
normal = words + chars
tokens = ["<unk>", "<s>", "</s>"] + [f"<0x{b:02X}>" for b in range(256)] + normal
types = ([gguf.TokenType.UNKNOWN, gguf.TokenType.CONTROL, gguf.TokenType.CONTROL]
         + [gguf.TokenType.BYTE] * 256 + [gguf.TokenType.NORMAL] * len(normal))
scores = [0.0] * 3 + [-1000.0] * 256 + [-float(i) for i in range(len(normal))]
first_normal = 3 + 256
n_vocab = len(tokens)

rng = np.random.default_rng(53)


def weights(*shape):
    return (rng.standard_normal(shape) * 0.02).astype(np.float32)


w = gguf.GGUFWriter(out, "llama")
w.add_name("tiny-random")
w.add_context_length(ctx)
w.add_embedding_length(n_embd)
w.add_block_count(n_layer)
w.add_feed_forward_length(n_ff)
w.add_head_count(n_head)
w.add_head_count_kv(n_head_kv)
w.add_rope_dimension_count(n_embd // n_head)
w.add_layer_norm_rms_eps(1e-5)
w.add_vocab_size(n_vocab)
w.add_file_type(gguf.LlamaFileType.ALL_F32)
w.add_tokenizer_model("llama")
w.add_token_list(tokens)
w.add_token_scores(scores)
w.add_token_types(types)
w.add_bos_token_id(1)
w.add_eos_token_id(2)
w.add_unk_token_id(0)
w.add_add_bos_token(True)
w.add_chat_template(
    "{% for m in messages %}<s>{{ m['role'] }}\n{{ m['content'] }}</s>\n{% endfor %}"
    "{% if add_generation_prompt %}<s>assistant\n{% endif %}")

head_dim = n_embd // n_head
embd = weights(n_vocab, n_embd)
embd[:, 0] = 1.0
out_rows = weights(n_vocab, n_embd)
out_rows[:, 0] = 0.0
out_rows[:first_normal, 0] = -50.0
w.add_tensor("token_embd.weight", embd)
w.add_tensor("output_norm.weight", np.ones(n_embd, dtype=np.float32))
w.add_tensor("output.weight", out_rows)
for i in range(n_layer):
    w.add_tensor(f"blk.{i}.attn_norm.weight", np.ones(n_embd, dtype=np.float32))
    w.add_tensor(f"blk.{i}.attn_q.weight", weights(n_embd, n_embd))
    w.add_tensor(f"blk.{i}.attn_k.weight", weights(n_head_kv * head_dim, n_embd))
    w.add_tensor(f"blk.{i}.attn_v.weight", weights(n_head_kv * head_dim, n_embd))
    w.add_tensor(f"blk.{i}.attn_output.weight", weights(n_embd, n_embd))
    w.add_tensor(f"blk.{i}.ffn_norm.weight", np.ones(n_embd, dtype=np.float32))
    w.add_tensor(f"blk.{i}.ffn_gate.weight", weights(n_ff, n_embd))
    w.add_tensor(f"blk.{i}.ffn_up.weight", weights(n_ff, n_embd))
    w.add_tensor(f"blk.{i}.ffn_down.weight", weights(n_embd, n_ff))

w.write_header_to_file()
w.write_kv_data_to_file()
w.write_tensors_to_file()
w.close()
