/*
 * Finds an installed text-to-speech model folder, picks a voice style pack in it and reads the
 * style and configuration files into checked values. Resolving the stack comes first: it yields
 * the file paths and a sorted, non-empty list of packs, on which the choice of a style relies. The
 * JSON helpers throw on bad input, and each loader catches that and returns it as an error with
 * its own prefix. Sizes are checked here, before tensors are built from them.
 */
#include "ort_tts/stack.h"

#include <algorithm>
#include <limits>
#include <system_error>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "fsio/file_io.h"
#include "model_store_core/store_layout.h"

namespace quillmere::ort_tts {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The file stem as text, bytes that are not UTF-8 read as U+FFFD.
std::string style_code(const fs::path& pack) {
  const std::string stem = pack.stem().string();
  std::string out;
  for (std::size_t i = 0; i < stem.size();) {
    const unsigned char c = static_cast<unsigned char>(stem[i]);
    // The lead byte gives the sequence length: 0x41 is 1, 0xC3 is 2, 0xE2 is 3, 0xF0 is 4. A stray
    // continuation byte such as 0x80 gives 0 and counts as invalid.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = n > 0 && i + n <= stem.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(stem[i + k]) & 0xC0) == 0x80;
    if (ok) {
      out.append(stem, i, n);
      i += n;
    } else {
      // Only one byte is consumed, so reading resumes at the next one: the bytes 61 FF 62 become
      // a, U+FFFD, b.
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

// A record's field: by key in an object, by position in an array.
const json& field(const json& record, const char* key, std::size_t index) {
  // The result refers into `record`, which must outlive it. Extra array elements or unknown keys
  // are ignored.
  if (record.is_array()) {
    if (index >= record.size()) throw std::runtime_error(fmt::format("missing field `{}`", key));
    return record[index];
  }
  if (!record.is_object()) throw std::runtime_error("expected an object or an array");
  auto it = record.find(key);
  if (it == record.end()) throw std::runtime_error(fmt::format("missing field `{}`", key));
  return *it;
}

std::int32_t i32_field(const json& record, const char* key, std::size_t index) {
  const json& v = field(record, key, index);
  if (!v.is_number_integer()) throw std::runtime_error(fmt::format("`{}` is not an integer", key));
  // Unsigned values are compared as unsigned first, since one above the signed 64-bit range would
  // turn negative when read as signed. 3000000000 is refused here rather than cut down to 32 bits.
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > std::numeric_limits<std::int32_t>::max()
                             : (v.get<std::int64_t>() < std::numeric_limits<std::int32_t>::min() ||
                                v.get<std::int64_t>() > std::numeric_limits<std::int32_t>::max()))
    throw std::runtime_error(fmt::format("`{}` is out of the 32-bit range", key));
  return static_cast<std::int32_t>(v.get<std::int64_t>());
}

// One style array as read from the file, with its values flattened; to_tensor checks it against
// dims.
struct StyleComponent {
  std::vector<std::uint64_t> dims;
  std::vector<float> values;
};

StyleComponent parse_component(const json& record) {
  StyleComponent c;
  const json& data = field(record, "data", 0);
  const json& dims = field(record, "dims", 1);
  if (!data.is_array()) throw std::runtime_error("`data` is not an array");
  // Values are appended with the innermost index running fastest, which is the row-major order
  // F32Tensor expects.
  for (const json& outer : data) {
    if (!outer.is_array()) throw std::runtime_error("`data` is not an array of arrays of arrays");
    for (const json& middle : outer) {
      if (!middle.is_array()) throw std::runtime_error("`data` is not an array of arrays of arrays");
      for (const json& v : middle) {
        if (!v.is_number()) throw std::runtime_error("`data` holds a value that is not a number");
        c.values.push_back(v.get<float>());
      }
    }
  }
  if (!dims.is_array()) throw std::runtime_error("`dims` is not an array");
  for (const json& d : dims) {
    // The parser stores non-negative integers as unsigned; the second test also admits a signed
    // value that is not negative.
    if (!d.is_number_unsigned() && !(d.is_number_integer() && d.get<std::int64_t>() >= 0))
      throw std::runtime_error("`dims` holds a value that is not an unsigned integer");
    c.dims.push_back(d.get<std::uint64_t>());
  }
  return c;
}

Result<onnx_env::F32Tensor> to_tensor(StyleComponent c) {
  const std::string dims = fmt::format("[{}]", fmt::join(c.dims, ", "));
  if (c.dims.size() != 3 || c.dims[0] != 1)
    return fail(fmt::format("local_runtime: voice style dims {} unsupported (the single-batch law)", dims));
  // The product is taken in 128 bits because two 64-bit sizes can overflow: 2^32 x 2^32 would wrap
  // to 0 and match empty data. Dims [1, 50, 256] need 12800 values.
  const unsigned __int128 want = static_cast<unsigned __int128>(c.dims[1]) * c.dims[2];
  if (want != c.values.size()) return fail(fmt::format("local_runtime: voice style data {} != dims {}", c.values.size(), dims));
  onnx_env::F32Tensor t;
  for (auto d : c.dims) t.shape.push_back(static_cast<std::int64_t>(d));
  t.data = std::move(c.values);
  return t;
}

}  // namespace

// Must pass before the id is joined into a path.
Status validate_model_id(std::string_view id) {
  if (!model_store::is_valid_model_id(id)) return fail("local_runtime: invalid model id");
  return {};
}

Status validate_style_code(std::string_view code) {
  // A style code names a pack file in the stack's folder: the same one-name rule.
  if (!model_store::is_valid_model_id(code)) return fail("local_runtime: invalid voice style code");
  return {};
}

Result<SupertonicStack> resolve_supertonic_stack_in(const layout::DataDir& data, std::string_view model_id) {
  if (auto ok = validate_model_id(model_id); !ok) return fail(std::move(ok.error()));
  fs::path folder;
  json manifest;
  bool found = false;
  // The user's copy wins over the system one. A manifest that cannot be read or parsed moves the
  // search on to the next root, but the first one that parses is final, even if it then proves not
  // to be a TTS model.
  for (const char* root : {"user", "system"}) {
    const fs::path candidate = data / "models" / root / std::string(model_id);
    auto text = fsio::read_file(candidate / "store-manifest.json");
    if (!text) continue;
    try {
      manifest = json::parse(*text);
    } catch (const json::exception&) {
      continue;
    }
    folder = candidate;
    found = true;
    break;
  }
  if (!found) return fail(fmt::format("local_runtime: ort tts model '{}' is not installed", model_id));
  // The object test comes first because a manifest may parse as an array or a plain value. Past
  // this check it is known to be an object.
  const json* type = manifest.is_object() && manifest.contains("model_type") ? &manifest["model_type"] : nullptr;
  if (!type || !type->is_string() || type->get<std::string>() != "tts")
    return fail(fmt::format("local_runtime: '{}' is not a TTS model (the ort lane serves the ONNX TTS stacks)", model_id));

  static constexpr const char* kTable[] = {"onnx/duration_predictor.onnx", "onnx/text_encoder.onnx",
                                           "onnx/vector_estimator.onnx",   "onnx/vocoder.onnx",
                                           "onnx/tts.json",                "onnx/unicode_indexer.json"};
  SupertonicStack stack;
  // Runs parallel to kTable: entry i of the table fills slot i, so both must keep the same order
  // and length.
  fs::path* slots[] = {&stack.duration_predictor, &stack.text_encoder, &stack.vector_estimator,
                       &stack.vocoder,            &stack.tts_json,     &stack.unicode_indexer};
  for (std::size_t i = 0; i < std::size(kTable); ++i) {
    const fs::path p = folder / kTable[i];
    std::error_code ec;
    if (!fs::is_regular_file(p, ec))
      return fail(fmt::format("local_runtime: the supertonic stack is incomplete \u2014 missing {}", kTable[i]));
    *slots[i] = p;
  }

  std::error_code ec;
  fs::directory_iterator it(folder / "voice_styles", ec);
  if (ec) return fail(fmt::format("local_runtime: voice_styles unreadable in {}: {}", folder.string(), ec.message()));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->path().extension() == ".json") stack.styles.push_back(it->path());
  }
  // Directory order is unspecified. Sorting makes the first pack, the choice when no style is
  // named, the same on every run.
  std::sort(stack.styles.begin(), stack.styles.end());
  if (stack.styles.empty())
    return fail(fmt::format("local_runtime: no voice styles in {} (the ort lane needs the native packs)", folder.string()));
  // The default is optional, and a value of another type is ignored. Whether it names an installed
  // pack shows only in resolve_style_path.
  if (manifest.contains("params") && manifest["params"].is_object() && manifest["params"].contains("voice_style") &&
      manifest["params"]["voice_style"].is_string())
    stack.default_style = manifest["params"]["voice_style"].get<std::string>();
  return stack;
}

// The order of choice is the requested style, then the manifest's default, then the first pack. A
// named style that matches no pack is an error and does not fall back to the next choice.
Result<fs::path> resolve_style_path(const SupertonicStack& stack, const std::optional<std::string>& requested) {
  std::optional<std::string> wanted;
  if (requested) {
    if (auto ok = validate_style_code(*requested); !ok) return fail(std::move(ok.error()));
    wanted = requested;
  } else {
    wanted = stack.default_style;
  }
  // Needs a non-empty list, which resolve_supertonic_stack_in guarantees.
  if (!wanted) return stack.styles.front();
  std::vector<std::string> codes;
  for (const fs::path& p : stack.styles) {
    // The codes seen so far are kept for the error message, which lists every pack when none
    // matches.
    codes.push_back(style_code(p));
    if (codes.back() == *wanted) return p;
  }
  return fail(fmt::format("local_runtime: voice style '{}' is not one of the installed packs ({})", *wanted,
                          fmt::join(codes, ", ")));
}

Result<VoiceStyle> load_voice_style(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return fail("local_runtime: voice style unreadable: " + text.error());
  StyleComponent ttl, dp;
  try {
    const json doc = json::parse(*text);
    // The components copy their values out of doc, which ends with this block. The numbers are the
    // positions used when the document is an array instead of an object.
    ttl = parse_component(field(doc, "style_ttl", 0));
    dp = parse_component(field(doc, "style_dp", 1));
  } catch (const std::exception& e) {
    return fail(std::string("local_runtime: voice style invalid: ") + e.what());
  }
  auto ttl_tensor = to_tensor(std::move(ttl));
  if (!ttl_tensor) return fail(std::move(ttl_tensor.error()));
  auto dp_tensor = to_tensor(std::move(dp));
  if (!dp_tensor) return fail(std::move(dp_tensor.error()));
  return VoiceStyle{std::move(*ttl_tensor), std::move(*dp_tensor)};
}

Result<TtsConfig> load_tts_json(const fs::path& path) {
  auto text = fsio::read_file(path);
  if (!text) return fail("local_runtime: tts.json unreadable: " + text.error());
  TtsConfig c;
  try {
    const json doc = json::parse(*text);
    const json& ae = field(doc, "ae", 0);
    const json& ttl = field(doc, "ttl", 1);
    // Positions count within each section, so both ae and ttl start at 0.
    c.sample_rate = i32_field(ae, "sample_rate", 0);
    c.base_chunk_size = i32_field(ae, "base_chunk_size", 1);
    c.chunk_compress_factor = i32_field(ttl, "chunk_compress_factor", 0);
    c.latent_dim = i32_field(ttl, "latent_dim", 1);
  } catch (const std::exception& e) {
    return fail(std::string("local_runtime: tts.json invalid: ") + e.what());
  }
  // The latent chunk divides and the channel count sizes a tensor: both must be positive 32-bit.
  const std::int64_t chunk = std::int64_t{c.base_chunk_size} * c.chunk_compress_factor;
  // One factor is widened first so that the product is formed in 64 bits, where two 32-bit factors
  // cannot overflow. 65536 x 65536 gives 4294967296 and is refused, where 32 bits would have
  // wrapped to 0.
  const std::int64_t channels = std::int64_t{c.latent_dim} * c.chunk_compress_factor;
  for (auto [name, v] : {std::pair{"base_chunk_size x chunk_compress_factor", chunk},
                         std::pair{"latent_dim x chunk_compress_factor", channels}}) {
    if (v <= 0 || v > std::numeric_limits<std::int32_t>::max())
      return fail(fmt::format("local_runtime: tts.json invalid: {} is {} (must be a positive 32-bit size)", name, v));
  }
  if (c.sample_rate <= 0) return fail(fmt::format("local_runtime: tts.json invalid: sample_rate is {}", c.sample_rate));
  return c;
}

}  // namespace quillmere::ort_tts
