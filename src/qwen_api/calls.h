// The six Qwen media calls. Each blocks for at most one request (and one result download), never
// fails as a call, and reports every failure in its result's `error` with `success` false; an
// answer with nothing usable is `success` false with no error text.
//
//   qwen_embed_sync          POST <compatible>/embeddings {model, input}
//   qwen_rerank_sync         POST <native>/services/rerank/text-rerank
//                            {model, input{query, documents}, parameters{top_n}}
//   qwen_generate_image_sync POST <native>/services/aigc/text2image/image-synthesis
//                            {model, input{prompt}}; the first image fetched to `save_path`
//   qwen_generate_video_sync POST <native>/services/aigc/video-generation/generate
//                            {model, input{prompt}}; the task id only, nothing polled
//   qwen_speech_to_text_sync multipart POST <native>/services/audio/asr/transcriptions
//                            (the model field, then the file)
//   qwen_text_to_speech_sync POST <native>/services/audio/tts {model, input{text}}; the audio
//                            address fetched to `save_path`
//
// A `save_path` must lie in an agent's media folder (check_save_path in frame.h); it is checked
// before anything is sent, so a refused path costs no generation.
#pragma once

#include "qwen_api/records.h"

namespace quillmere::qwen_api {

QwenEmbedResult qwen_embed_sync(QwenEmbedArgs args);
QwenRerankResult qwen_rerank_sync(QwenRerankArgs args);
QwenImageResult qwen_generate_image_sync(QwenImageArgs args);
QwenVideoResult qwen_generate_video_sync(QwenVideoArgs args);
QwenSttResult qwen_speech_to_text_sync(QwenSttArgs args);
QwenTtsResult qwen_text_to_speech_sync(QwenTtsArgs args);

}  // namespace quillmere::qwen_api
