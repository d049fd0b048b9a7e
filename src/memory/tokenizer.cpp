/*
 * Turns text into token ids for an embedding model, as a tokenizer.json file directs. Parsing
 * flattens the file's normalisers and pre-tokenisers into two ordered lists and stores them in one
 * Impl with the vocabulary, special ids, length limit and pad id; encoding reads that state
 * without changing it. A text passes through the normalisers, is cut into words, and the words
 * become ids by a best-score or a longest-match search, depending on the model type. The ids are
 * cut to fit between the special ids, and a batch pads its rows to one length.
 */
#include "memory/tokenizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "fsio/file_io.h"
#include "utils/text.h"

namespace quillmere::memory {

using nlohmann::json;

namespace {

constexpr std::string_view kMetaspace = "\xE2\x96\x81";  // U+2581
constexpr std::size_t kModelPositions = 512;

enum class NormKind { kNfc, kNfd, kNfkc, kNfkd, kLowercase, kStrip, kReplace };
// One rewriting step over the whole text. The order in the list matters, since a step works on the
// output of the step before it.
struct Normalizer {
  NormKind kind;
  std::string pattern;  // kReplace: a literal, or a regular expression when `regex` is set
  std::string content;
  // RE2 objects cannot be copied, so the pattern is held by a shared pointer, which keeps
  // Normalizer itself copyable.
  std::shared_ptr<re2::RE2> regex;
  bool strip_left = true, strip_right = true;
};

enum class PreKind { kWhitespaceSplit, kWhitespace, kMetaspace };
struct PreTokenizer {
  PreKind kind;
  std::string replacement{kMetaspace};
  bool prefix = true;  // Metaspace: put the replacement in front of the first word
};

// Converts to UTF-16 for ICU and back to UTF-8. The Normalizer2 instances are ICU singletons and
// must not be deleted. If ICU reports an error the text comes back as it was, so encoding goes on.
std::string icu_normalize(const std::string& text, NormKind kind) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* n = nullptr;
  switch (kind) {
    case NormKind::kNfc: n = icu::Normalizer2::getNFCInstance(status); break;
    case NormKind::kNfd: n = icu::Normalizer2::getNFDInstance(status); break;
    case NormKind::kNfkc: n = icu::Normalizer2::getNFKCInstance(status); break;
    default: n = icu::Normalizer2::getNFKDInstance(status); break;
  }
  if (U_FAILURE(status) || !n) return text;
  icu::UnicodeString out = n->normalize(icu::UnicodeString::fromUTF8(text), status);
  if (U_FAILURE(status)) return text;
  std::string utf8;
  out.toUTF8String(utf8);
  return utf8;
}

// The byte offsets of the UTF-8 characters of `text`, and its size at the end.
std::vector<std::size_t> char_starts(std::string_view text) {
  std::vector<std::size_t> starts;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character, so they start nothing. For "aéb" the bytes
    // are 61 C3 A9 62 and the result is 0, 1, 3, 4.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  // The closing offset lets a caller measure the last character like the others, and keeps the
  // list from being empty, so size() - 1 is a valid character count even for empty text.
  starts.push_back(text.size());
  return starts;
}

// Appends to `out` in file order, calling itself for a Sequence so that nested lists become one
// flat list. A null means no normaliser. A node of another non-object type makes j.value throw,
// which parse turns into an error.
Status read_normalizers(const json& j, std::vector<Normalizer>& out) {
  if (j.is_null()) return {};
  const std::string type = j.value("type", "");
  if (type == "Sequence") {
    for (const json& n : j.value("normalizers", json::array())) {
      if (auto st = read_normalizers(n, out); !st) return st;
    }
    return {};
  }
  if (type == "NFC") out.push_back({NormKind::kNfc});
  else if (type == "NFD") out.push_back({NormKind::kNfd});
  else if (type == "NFKC" || type == "Precompiled") out.push_back({NormKind::kNfkc});
  else if (type == "NFKD") out.push_back({NormKind::kNfkd});
  else if (type == "Lowercase") out.push_back({NormKind::kLowercase});
  else if (type == "Strip") {
    Normalizer n{NormKind::kStrip};
    n.strip_left = j.value("strip_left", true);
    n.strip_right = j.value("strip_right", true);
    out.push_back(std::move(n));
  } else if (type == "Replace") {
    Normalizer n{NormKind::kReplace};
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the block. The contains() checks come first because operator[] on a const object needs
    // the key to be present.
    const json& pattern = j.value("pattern", json::object());
    n.content = j.value("content", "");
    if (pattern.contains("String") && pattern["String"].is_string()) {
      n.pattern = pattern["String"].get<std::string>();
    } else if (pattern.contains("Regex") && pattern["Regex"].is_string()) {
      n.regex = std::make_shared<re2::RE2>(pattern["Regex"].get<std::string>());
      // RE2 does not throw on a bad expression, so ok() has to be asked here, before the pattern
      // is used on text.
      if (!n.regex->ok()) return fail(fmt::format("unsupported Replace pattern: {}", n.regex->error()));
    } else {
      return fail("a Replace normaliser without a pattern");
    }
    out.push_back(std::move(n));
  } else {
    return fail(fmt::format("unsupported normaliser {}", type));
  }
  return {};
}

Status read_pre_tokenizers(const json& j, std::vector<PreTokenizer>& out) {
  if (j.is_null()) return {};
  const std::string type = j.value("type", "");
  if (type == "Sequence") {
    for (const json& p : j.value("pretokenizers", json::array())) {
      if (auto st = read_pre_tokenizers(p, out); !st) return st;
    }
  } else if (type == "WhitespaceSplit") {
    out.push_back({PreKind::kWhitespaceSplit});
  } else if (type == "Whitespace") {
    out.push_back({PreKind::kWhitespace});
  } else if (type == "Metaspace") {
    PreTokenizer p{PreKind::kMetaspace};
    if (j.contains("replacement") && j["replacement"].is_string()) p.replacement = j["replacement"].get<std::string>();
    // An empty replacement would stop the cutting loop in pre_tokenize from advancing, because its
    // search position moves on by the replacement's length.
    if (p.replacement.empty()) return fail("a Metaspace pre-tokeniser without a replacement");
    // A string prepend_scheme takes precedence over add_prefix_space, and a value other than
    // "never" turns the prefix on.
    if (j.contains("prepend_scheme") && j["prepend_scheme"].is_string()) {
      p.prefix = j["prepend_scheme"].get<std::string>() != "never";
    } else {
      p.prefix = j.value("add_prefix_space", true);
    }
    out.push_back(std::move(p));
  } else {
    return fail(fmt::format("unsupported pre-tokeniser {}", type));
  }
  return {};
}

// Looks pieces up by a view of the word, without making a string of every candidate.
struct PieceHash {
  using is_transparent = void;
  // The standard gives a string and a view of the same characters equal hashes, so entries stored
  // under strings are found by view.
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

}  // namespace

// Filled in by parse and then used through const methods, so encoding leaves it unchanged.
struct EmbeddingTokenizer::Impl {
  std::vector<Normalizer> normalizers;
  std::vector<PreTokenizer> pre;
  bool unigram = true;
  // Piece to id and score. The score matters to the Unigram search; WordPiece entries carry 0.
  std::unordered_map<std::string, std::pair<std::int64_t, double>, PieceHash, std::equal_to<>> vocab;
  std::int64_t unk_id = 0;
  double unk_score = -100.0;
  // Byte length of the longest Unigram piece. It bounds the inner loop of unigram_pieces, so a
  // value that is too small would hide long pieces.
  std::size_t max_piece_bytes = 1;
  std::string continuing_prefix = "##";
  std::size_t max_word_chars = 100;
  std::vector<std::int64_t> before, after;
  std::size_t max_length = kModelPositions;
  std::int64_t pad_id = 0;

  std::string normalize(std::string_view text) const {
    std::string s(text);
    for (const Normalizer& n : normalizers) {
      switch (n.kind) {
        case NormKind::kLowercase: {
          icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
          // The root locale makes lowercasing independent of the machine's language settings,
          // which would otherwise change how some letters map.
          u.toLower(icu::Locale::getRoot());
          s.clear();
          u.toUTF8String(s);
          break;
        }
        case NormKind::kStrip: {
          // The view points into `s`, so the trimmed text is copied to a new string before `s` is
          // overwritten.
          std::string_view v = s;
          if (n.strip_left) v = utils::trim_whitespace_start(v);
          if (n.strip_right) v = utils::trim_whitespace_end(v);
          s = std::string(v);
          break;
        }
        case NormKind::kReplace:
          if (n.regex) {
            // Here the content is an RE2 rewrite string, in which a backslash and a digit stand
            // for a captured group. The literal branch below inserts it as it is.
            re2::RE2::GlobalReplace(&s, *n.regex, n.content);
          } else if (!n.pattern.empty()) {
            std::string out;
            std::size_t at = 0, hit;
            // Matches are taken from left to right without overlap, and inserted content is not
            // searched again. Replacing "aa" by "b" in "aaa" gives "ba". An empty pattern is kept
            // out because the position would not move.
            while ((hit = s.find(n.pattern, at)) != std::string::npos) {
              out.append(s, at, hit - at).append(n.content);
              at = hit + n.pattern.size();
            }
            s = out.append(s, at);
          }
          break;
        default:
          s = icu_normalize(s, n.kind);
      }
    }
    return s;
  }

  // Starts with the whole text as one word and lets each pre-tokeniser split the words left by the
  // one before. With no pre-tokeniser the text stays one word.
  std::vector<std::string> pre_tokenize(const std::string& text) const {
    std::vector<std::string> words{text};
    for (const PreTokenizer& p : pre) {
      std::vector<std::string> next;
      for (const std::string& w : words) {
        if (p.kind == PreKind::kWhitespaceSplit) {
          for (std::string_view part : utils::split_words(w)) next.emplace_back(part);
        } else if (p.kind == PreKind::kWhitespace) {
          // Runs of word characters, and runs of other characters that are not white space.
          std::string run;
          int run_kind = 0;  // 1 word, 2 other
          for (char32_t c : utils::code_points(w)) {
            // White space ends a run and is dropped. "it's ok_1!" becomes "it", "'", "s", "ok_1"
            // and "!".
            const int kind = utils::is_unicode_whitespace(c) ? 0 : (utils::is_unicode_alnum(c) || c == U'_') ? 1 : 2;
            // A moved-from string has unspecified contents, so it is cleared before the next run
            // is collected in it.
            if (kind != run_kind && !run.empty()) next.push_back(std::move(run)), run.clear();
            run_kind = kind;
            if (kind != 0) {
              icu::UnicodeString u(static_cast<UChar32>(c));
              u.toUTF8String(run);
            }
          }
          if (!run.empty()) next.push_back(std::move(run));
        } else {
          std::string replaced;
          // Going byte by byte cannot split a character, because the byte of a space does not
          // occur inside a longer UTF-8 sequence.
          for (char ch : w) {
            if (ch == ' ') replaced += p.replacement;
            else replaced += ch;
          }
          if (p.prefix && replaced.rfind(p.replacement, 0) != 0) replaced.insert(0, p.replacement);
          // Each word begins at a replacement character.
          std::vector<std::size_t> cuts{0};
          // The search starts at 1 because the cut at 0 is already listed. With the default
          // replacement and the prefix on, "hello world" becomes "▁hello▁world", cut at bytes 0, 8
          // and 16 into "▁hello" and "▁world".
          for (std::size_t at = replaced.find(p.replacement, 1); at != std::string::npos;
               at = replaced.find(p.replacement, at + p.replacement.size())) {
            cuts.push_back(at);
          }
          cuts.push_back(replaced.size());
          for (std::size_t c = 0; c + 1 < cuts.size(); ++c) next.push_back(replaced.substr(cuts[c], cuts[c + 1] - cuts[c]));
        }
      }
      words = std::move(next);
    }
    std::erase_if(words, [](const std::string& w) { return w.empty(); });
    return words;
  }

  // Finds the split of the word with the highest sum of scores by dynamic programming over
  // character positions. best[j] is the best sum for the first j characters, while from[j] and
  // id[j] record the last piece that reached it. With a = -2, b = -3 and ab = -4, the word "ab"
  // keeps ab, as -4 beats -5.
  void unigram_pieces(const std::string& word, std::vector<std::int64_t>& out) const {
    const auto starts = char_starts(word);
    const std::size_t n = starts.size() - 1;
    constexpr double kNone = -std::numeric_limits<double>::infinity();
    std::vector<double> best(n + 1, kNone);
    std::vector<std::size_t> from(n + 1, 0);
    std::vector<std::int64_t> id(n + 1, -1);
    best[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (best[i] == kNone) continue;
      bool single = false;
      for (std::size_t j = i + 1; j <= n && starts[j] - starts[i] <= max_piece_bytes; ++j) {
        auto it = vocab.find(std::string_view(word).substr(starts[i], starts[j] - starts[i]));
        if (it == vocab.end()) continue;
        if (j == i + 1) single = true;
        const double score = best[i] + it->second.second;
        // The strict comparison means that on a tie the split found first stays, which is the one
        // with the longer last piece.
        if (score > best[j]) best[j] = score, from[j] = i, id[j] = it->second.first;
      }
      // A character with no piece of its own can be crossed as unknown at a heavy cost. Without
      // this step a position could stay unreachable, and the walk back would emit the placeholder
      // -1.
      if (!single && best[i] + unk_score > best[i + 1]) {
        best[i + 1] = best[i] + unk_score, from[i + 1] = i, id[i + 1] = unk_id;
      }
    }
    std::vector<std::int64_t> pieces;
    // The links run from the end of the word to its start, so the pieces come out backwards and
    // are reversed next.
    for (std::size_t j = n; j > 0; j = from[j]) pieces.push_back(id[j]);
    std::reverse(pieces.begin(), pieces.end());
    for (std::int64_t p : pieces) {
      if (p == unk_id && !out.empty() && out.back() == unk_id) continue;  // unknown runs fuse
      out.push_back(p);
    }
  }

  // Takes the longest piece that matches at the current position, then goes on from where it
  // ended. With "play" and "##ing" in the vocabulary, "playing" gives those two ids.
  void wordpiece_pieces(const std::string& word, std::vector<std::int64_t>& out) const {
    const auto starts = char_starts(word);
    const std::size_t n = starts.size() - 1;
    if (n > max_word_chars) {
      out.push_back(unk_id);
      return;
    }
    std::vector<std::int64_t> pieces;
    for (std::size_t i = 0; i < n;) {
      std::size_t j = n;
      // -1 marks that nothing matched, so vocabulary ids are expected not to be negative.
      std::int64_t found = -1;
      for (; j > i; --j) {
        std::string piece = word.substr(starts[i], starts[j] - starts[i]);
        if (i > 0) piece.insert(0, continuing_prefix);
        if (auto it = vocab.find(piece); it != vocab.end()) {
          found = it->second.first;
          break;
        }
      }
      // One unmatched position turns the whole word into a single unknown id. The pieces found so
      // far are dropped, which is why they are gathered apart from `out`.
      if (found < 0) {
        out.push_back(unk_id);
        return;
      }
      pieces.push_back(found);
      i = j;
    }
    out.insert(out.end(), pieces.begin(), pieces.end());
  }
};

EmbeddingTokenizer::EmbeddingTokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defined here, where Impl is a complete type, because unique_ptr needs that to delete it. After a
// move the source holds a null pointer and must not be asked to encode.
EmbeddingTokenizer::~EmbeddingTokenizer() = default;
EmbeddingTokenizer::EmbeddingTokenizer(EmbeddingTokenizer&&) noexcept = default;
EmbeddingTokenizer& EmbeddingTokenizer::operator=(EmbeddingTokenizer&&) noexcept = default;

Result<EmbeddingTokenizer> EmbeddingTokenizer::load(const std::filesystem::path& tokenizer_json) {
  auto text = fsio::read_file(tokenizer_json);
  if (!text) return fail(text.error());
  return parse(*text);
}

Result<EmbeddingTokenizer> EmbeddingTokenizer::parse(std::string_view json_text) {
  // The false argument makes bad JSON come back as a discarded value instead of an exception.
  // Errors of shape further down do throw, and the try block turns them into a failed result.
  json j = json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return fail("the tokenizer file is not a JSON object");
  auto impl = std::make_unique<Impl>();
  try {
    if (auto st = read_normalizers(j.value("normalizer", json()), impl->normalizers); !st) return fail(st.error());
    if (auto st = read_pre_tokenizers(j.value("pre_tokenizer", json()), impl->pre); !st) return fail(st.error());
    const json& model = j.at("model");
    const std::string type = model.value("type", "");
    if (type == "Unigram") {
      double lowest = 0;
      std::int64_t id = 0;
      for (const json& entry : model.at("vocab")) {
        const std::string piece = entry.at(0).get<std::string>();
        const double score = entry.at(1).get<double>();
        lowest = std::min(lowest, score);
        impl->max_piece_bytes = std::max(impl->max_piece_bytes, piece.size());
        // The id is the entry's place in the list. It advances even when a piece is repeated, so
        // later ids stay right, and the first entry of a repeated piece is kept.
        impl->vocab.try_emplace(piece, id++, score);
      }
      if (model.contains("unk_id") && model["unk_id"].is_number_integer()) impl->unk_id = model["unk_id"].get<std::int64_t>();
      // Places an unknown character 10 below the lowest score, so a lowest score of -13.5 gives
      // -23.5. `lowest` starts at 0, so the result is at most -10.
      impl->unk_score = lowest - 10.0;
    } else if (type == "WordPiece") {
      impl->unigram = false;
      for (const auto& [piece, id] : model.at("vocab").items()) impl->vocab.try_emplace(piece, id.get<std::int64_t>(), 0.0);
      const std::string unk = model.value("unk_token", "[UNK]");
      if (auto it = impl->vocab.find(unk); it != impl->vocab.end()) impl->unk_id = it->second.first;
      impl->continuing_prefix = model.value("continuing_subword_prefix", "##");
      impl->max_word_chars = model.value("max_input_chars_per_word", 100);
    } else {
      return fail(fmt::format("unsupported tokenizer model {}", type));
    }
    const json& post = j.value("post_processor", json());
    if (!post.is_null()) {
      const std::string ptype = post.value("type", "");
      if (ptype == "TemplateProcessing") {
        const json& specials = post.value("special_tokens", json::object());
        bool seen_sequence = false;
        // Special tokens listed before the Sequence item go in front of the text and those after
        // it go behind. One special token may stand for several ids.
        for (const json& item : post.at("single")) {
          if (item.contains("Sequence")) {
            seen_sequence = true;
            continue;
          }
          const std::string name = item.at("SpecialToken").at("id").get<std::string>();
          for (const json& id : specials.at(name).at("ids")) {
            (seen_sequence ? impl->after : impl->before).push_back(id.get<std::int64_t>());
          }
        }
      } else if (ptype == "RobertaProcessing" || ptype == "BertProcessing") {
        // cls and sep are pairs of a token and its id, hence index 1.
        impl->before.push_back(post.at("cls").at(1).get<std::int64_t>());
        impl->after.push_back(post.at("sep").at(1).get<std::int64_t>());
      } else {
        return fail(fmt::format("unsupported post-processor {}", ptype));
      }
    }
    const json& truncation = j.value("truncation", json());
    if (truncation.is_object() && truncation.contains("max_length")) {
      // The file can lower the limit but not raise it: 128 stays 128, while 8192 becomes 512.
      impl->max_length = std::min<std::size_t>(truncation["max_length"].get<std::size_t>(), kModelPositions);
    }
    const json& padding = j.value("padding", json());
    if (padding.is_object() && padding.contains("pad_id")) {
      impl->pad_id = padding["pad_id"].get<std::int64_t>();
    } else {
      // Needs the vocabulary, so it has to run after the model is read. If neither name is found
      // the pad id stays 0.
      for (const char* pad : {"<pad>", "[PAD]"}) {
        if (auto it = impl->vocab.find(pad); it != impl->vocab.end()) {
          impl->pad_id = it->second.first;
          break;
        }
      }
    }
  } catch (const json::exception& e) {
    return fail(fmt::format("the tokenizer file does not have the expected shape: {}", e.what()));
  }
  // Guarantees room for at least one content id and keeps the subtraction in encode from wrapping.
  // With two special ids, a maximum of 2 is refused and 3 is accepted.
  if (impl->before.size() + impl->after.size() >= impl->max_length) return fail("the tokenizer's maximum length is too short");
  return EmbeddingTokenizer(std::move(impl));
}

std::vector<std::int64_t> EmbeddingTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> content;
  for (const std::string& word : impl_->pre_tokenize(impl_->normalize(text))) {
    if (impl_->unigram) impl_->unigram_pieces(word, content);
    else impl_->wordpiece_pieces(word, content);
  }
  const std::size_t room = impl_->max_length - impl_->before.size() - impl_->after.size();
  // Truncation takes ids off the end of the content before the special ids are added, so the
  // closing ones survive. With a maximum of 512 and one id on either side, 510 remain for the
  // text.
  if (content.size() > room) content.resize(room);
  std::vector<std::int64_t> ids(impl_->before);
  ids.insert(ids.end(), content.begin(), content.end());
  ids.insert(ids.end(), impl_->after.begin(), impl_->after.end());
  return ids;
}

// Encodes the texts first, since the row length is known only after the longest one. No texts give
// zero rows and empty arrays.
TokenBatch EmbeddingTokenizer::encode_batch(const std::vector<std::string>& texts) const {
  std::vector<std::vector<std::int64_t>> rows;
  rows.reserve(texts.size());
  TokenBatch batch;
  for (const std::string& t : texts) {
    rows.push_back(encode(t));
    batch.length = std::max(batch.length, rows.back().size());
  }
  batch.rows = rows.size();
  // Filling with padding first means the copy below touches just the real tokens. Rows of 3 and 5
  // ids make 2 × 5 entries, and the first row's mask reads 1 1 1 0 0.
  batch.ids.assign(batch.rows * batch.length, impl_->pad_id);
  batch.mask.assign(batch.rows * batch.length, 0);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    std::copy(rows[r].begin(), rows[r].end(), batch.ids.begin() + static_cast<std::ptrdiff_t>(r * batch.length));
    std::fill_n(batch.mask.begin() + static_cast<std::ptrdiff_t>(r * batch.length), rows[r].size(), 1);
  }
  return batch;
}

}  // namespace quillmere::memory
