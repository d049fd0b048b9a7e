#include "moss_nano/spf_tokenizer.h"

#include <cstring>
#include <optional>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "utils/utf8.h"

namespace quillmere::moss_nano {

namespace {

using Pieces = std::vector<std::pair<std::string, double>>;

Result<std::uint64_t> varint(std::string_view bytes, std::size_t& pos) {
  std::uint64_t value = 0;
  unsigned shift = 0;
  for (;;) {
    if (pos >= bytes.size()) return fail("spf: truncated varint");
    const auto byte = static_cast<unsigned char>(bytes[pos++]);
    if (shift < 64) value |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
    if (byte < 0x80) return value;
    shift += 7;
    if (shift > 63) return fail("spf: varint overflow");
  }
}

// Whether `len` bytes from `pos` lie within `size`, without wrapping.
bool fits(std::size_t pos, std::uint64_t len, std::size_t size) { return pos <= size && len <= size - pos; }

Status read_entry(std::string_view bytes, std::size_t p, std::size_t end, std::string& text, double& score) {
  while (p < end) {
    auto tag = varint(bytes, p);
    if (!tag) return fail(std::move(tag.error()));
    const std::uint64_t field = *tag >> 3, wire = *tag & 7;
    if (field == 1 && wire == 2) {
      auto len = varint(bytes, p);
      if (!len) return fail(std::move(len.error()));
      if (!fits(p, *len, bytes.size())) return fail("spf: truncated piece string");
      text = utils::utf8_lossy(bytes.substr(p, *len));
      p += *len;
    } else if (field == 2 && wire == 5) {
      if (!fits(p, 4, bytes.size())) return fail("spf: truncated score");
      float f;
      unsigned char raw[4];
      for (int i = 0; i < 4; ++i) raw[i] = static_cast<unsigned char>(bytes[p + i]);
      const std::uint32_t bits = raw[0] | (raw[1] << 8) | (raw[2] << 16) | (static_cast<std::uint32_t>(raw[3]) << 24);
      std::memcpy(&f, &bits, 4);
      score = f;
      p += 4;
    } else if (field == 2 && wire == 0) {
      auto v = varint(bytes, p);
      if (!v) return fail(std::move(v.error()));
      score = static_cast<double>(*v);
    } else if (field == 3 && wire == 0) {
      auto v = varint(bytes, p);
      if (!v) return fail(std::move(v.error()));
    } else if (field == 3 && wire == 5) {
      p += 4;
    } else {
      return fail(fmt::format("spf: unexpected piece field {}/{}", field, wire));
    }
  }
  return {};
}

// The byte a piece "<0xHH>" stands for.
std::optional<unsigned> byte_piece(std::string_view text) {
  if (text.size() != 6 || !text.starts_with("<0x") || text[5] != '>') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const int hi = hex(text[3]), lo = hex(text[4]);
  if (hi < 0 || lo < 0) return std::nullopt;
  return static_cast<unsigned>(hi * 16 + lo);
}

// The UTF-8 characters of `s` (an invalid byte stands alone).
std::vector<std::string_view> characters(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + n > s.size()) n = 1;
    for (std::size_t k = 1; k < n; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) {
        n = 1;
        break;
      }
    }
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::size_t char_count(std::string_view s) { return characters(s).size(); }

}  // namespace

Result<Pieces> parse_spf_pieces(std::string_view bytes) {
  Pieces pieces;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    auto tag = varint(bytes, pos);
    if (!tag) return fail(std::move(tag.error()));
    const std::uint64_t field = *tag >> 3, wire = *tag & 7;
    if (field == 1 && wire == 2) {
      auto len = varint(bytes, pos);
      if (!len) return fail(std::move(len.error()));
      if (!fits(pos, *len, bytes.size())) return fail("spf: piece entry overruns the file");
      const std::size_t end = pos + *len;
      std::string text;
      double score = 0.0;
      if (auto ok = read_entry(bytes, pos, end, text, score); !ok) return fail(std::move(ok.error()));
      pieces.emplace_back(std::move(text), score);
      pos = end;
      continue;
    }
    switch (wire) {
      case 0: {
        auto v = varint(bytes, pos);
        if (!v) return fail(std::move(v.error()));
        break;
      }
      case 1: pos = fits(pos, 8, bytes.size()) ? pos + 8 : bytes.size(); break;
      case 2: {
        auto len = varint(bytes, pos);
        if (!len) return fail(std::move(len.error()));
        pos = fits(pos, *len, bytes.size()) ? pos + *len : bytes.size();
        break;
      }
      case 5: pos = fits(pos, 4, bytes.size()) ? pos + 4 : bytes.size(); break;
      default: return fail(fmt::format("spf: unexpected top field {}/{}", field, wire));
    }
  }
  return pieces;
}

Result<SpfTokenizer> SpfTokenizer::load(const std::filesystem::path& dir) {
  auto bytes = fsio::read_file(dir / "tokenizer.model");
  if (!bytes) return fail(fmt::format("local_runtime: moss-nano tokenizer.model unreadable: {}", bytes.error()));
  auto pieces = parse_spf_pieces(*bytes);
  if (!pieces) return fail(std::move(pieces.error()));
  return from_pieces(std::move(*pieces));
}

Result<SpfTokenizer> SpfTokenizer::from_pieces(Pieces pieces) {
  if (pieces.empty()) return fail("local_runtime: moss-nano tokenizer.model has no pieces");
  SpfTokenizer t;
  t.pieces_ = std::move(pieces);
  for (std::uint32_t id = 0; id < t.pieces_.size(); ++id) {
    const std::string& text = t.pieces_[id].first;
    if (auto b = byte_piece(text)) t.byte_ids_[*b] = id;
    t.piece_ids_[text] = id;
  }
  return t;
}

std::vector<std::int32_t> SpfTokenizer::encode(std::string_view text) const {
  std::string s(kWordMarker);
  for (char c : text) {
    if (c == ' ') s += kWordMarker;
    else s += c;
  }
  std::vector<std::uint32_t> ids;
  for (std::string_view c : characters(s)) {
    if (auto it = piece_ids_.find(std::string(c)); it != piece_ids_.end()) {
      ids.push_back(it->second);
    } else {
      for (unsigned char b : c) ids.push_back(byte_ids_[b]);
    }
  }
  for (;;) {
    std::optional<std::pair<double, std::size_t>> best;
    std::uint32_t best_id = 0;
    for (std::size_t i = 0; i + 1 < ids.size(); ++i) {
      const std::string merged = pieces_[ids[i]].first + pieces_[ids[i + 1]].first;
      if (char_count(merged) > kMaxPieceChars) continue;
      auto it = piece_ids_.find(merged);
      if (it == piece_ids_.end()) continue;
      const double score = pieces_[it->second].second;
      if (!best || score > best->first) {
        best = {score, i};
        best_id = it->second;
      }
    }
    if (!best) break;
    ids[best->second] = best_id;
    ids.erase(ids.begin() + static_cast<std::ptrdiff_t>(best->second) + 1);
  }
  return {ids.begin(), ids.end()};
}

}  // namespace quillmere::moss_nano
