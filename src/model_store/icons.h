// The icon of a model installed from an outside registry: the avatar of the organisation that
// publishes it, found on the registry, fetched, cut to its centred square, resized to 200 x 200
// (Lanczos3) and stored as <data>/assets/model-icons/<id>.png, written to a temporary file, synced
// and renamed, so a reader never sees part of one. Every failure simply gives no icon.
//
// An avatar address a registry payload names in full is taken only over https and only to a
// public address; one given as a path is joined to the registry's own configured base.
//
// Decoding the registry's picture and encoding the PNG are the image codecs' work: until the
// program installs them (set_avatar_codec) no picture decodes and no avatar is stored.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "layout/data_folders.h"
#include "model_store_core/kinds.h"
#include "model_store/sources/sources.h"

namespace quillmere::model_store::icons {

// 8-bit RGBA, rows top to bottom, 4 bytes a pixel.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct AvatarCodec {
  // Any raster format the codecs know, recognised from the bytes; none when undecodable.
  std::function<std::optional<RgbaImage>(std::string_view bytes)> decode;
  std::function<std::optional<std::string>(const RgbaImage& image)> encode_png;
};
void set_avatar_codec(AvatarCodec codec);

using Fetcher = std::function<Result<std::string>(const std::string& url)>;

// The first request's address: the Hugging Face profile payload, the GitHub image itself, the
// ModelScope user payload; none for Ollama, a blank organisation or one with '/'.
std::optional<std::string> avatar_url(const sources::BaseOf& base, Source source, std::string_view org);
std::filesystem::path icons_dir_in(const layout::DataDir& data_dir);

// The avatar address in a payload: `avatarUrl` (Hugging Face), `Data.Avatar` else `Data.Logo`
// (ModelScope); an https address as it stands, a '/' path joined to `base`, else none.
std::optional<std::string> hf_avatar_url_from_overview(std::string_view payload, std::string_view hub_base);
std::optional<std::string> modelscope_avatar_url_from_payload(std::string_view payload, std::string_view base);

// The largest centred square (corner at ((w - s) / 2, (h - s) / 2)).
RgbaImage crop_center_square(const RgbaImage& image);
// Lanczos3, separable, each channel clamped to 0..255.
RgbaImage resize_lanczos3(const RgbaImage& image, std::uint32_t width, std::uint32_t height);
// Decoded, squared, 200 x 200, PNG; none when the bytes do not decode or no codec is installed.
std::optional<std::string> normalize_avatar_png(std::string_view bytes);

// The stored avatar's path, or none (a refused id - blank, "..", '/', '\' - sends no request).
std::optional<std::filesystem::path> store_org_avatar_in(const layout::DataDir& data_dir,
                                                         const sources::BaseOf& base, Source source,
                                                         std::string_view org, std::string_view model_id,
                                                         const Fetcher& fetch_text, const Fetcher& fetch_bytes);

// The installer's byte fetcher: bounded (connect and idle time-outs, 8 MiB), public addresses
// only unless the address lies under one of the registries' configured bases.
Fetcher avatar_byte_fetcher(const sources::BaseOf& base);

}  // namespace quillmere::model_store::icons
