/*
 * Turns text into the token ids of a WordPiece vocabulary. load reads the file and hands its text
 * to parse, which fills a tokenizer from the JSON and refuses a model, normalizer or
 * post-processor type it does not handle. encode then works on code points: it splits them into
 * words at white space, punctuation and, when set, CJK characters, and passes each word to
 * word_pieces, which appends the ids. The special tokens that parse sorted into before_ and after_
 * go around the result.
 */
#include "injection_guard/wordpiece.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "codec/outside_json.h"
#include "codec/utf8.h"
#include "fsio/file_io.h"
#include "user/text_case.h"
#include "utils/text.h"
#include "utils/utf8.h"

namespace quillmere::injection_guard {

namespace {

using Json = nlohmann::json;

// Made once, on the first call, and kept for the life of the process. An own locale keeps the
// character classes independent of the locale the process runs in. It is null when the system has
// no "C.UTF-8", so callers must test it.
locale_t utf8_ctype() {
  static locale_t loc = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  return loc;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  const std::string valid = utils::utf8_lossy(text);
  for (std::size_t i = 0; i < valid.size();) {
    const auto* p = reinterpret_cast<const unsigned char*>(valid.data()) + i;
    // The lead byte's payload is taken first, then six bits from each continuation byte: C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9. A length of 0 is read as 1 so that the loop moves on.
    int len = *p < 0x80 ? 1 : codec::utf8_sequence(p, reinterpret_cast<const unsigned char*>(valid.data()) + valid.size());
    if (len == 0) len = 1;
    char32_t cp = len == 1 ? *p : len == 2 ? (p[0] & 0x1F) : len == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (p[k] & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) codec::append_utf8(out, c);
  return out;
}

bool is_punctuation(char32_t c) {
  // The four ASCII ranges count symbols such as "$", "+", "^" and "`" as punctuation too, whatever
  // the locale's classes say about them.
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126)) return true;
  if (c < 0x80) return false;
  locale_t loc = utf8_ctype();
  // Without the locale no character above ASCII is punctuation, and it stays part of its word.
  return loc && ::iswpunct_l(static_cast<wint_t>(c), loc) != 0 && ::iswalnum_l(static_cast<wint_t>(c), loc) == 0;
}

bool is_control(char32_t c) {
  // These three must survive the cleaning in encode, because they separate words there; dropped,
  // "a\nb" would become the one word "ab".
  if (c == '\t' || c == '\n' || c == '\r') return false;
  return c < 0x20 || (c >= 0x7F && c < 0xA0);
}

bool is_cjk(char32_t c) {
  // Han ideographs only. Kana and Hangul lie outside these ranges, so encode keeps runs of them
  // together as words.
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// The ids of a special-token list of the post-processor.
Result<std::vector<std::int64_t>> template_ids(const Json& items, const Json& specials, bool& seen_sequence,
                                               std::vector<std::int64_t>& before, std::vector<std::int64_t>& after) {
  // The position of the "Sequence" item decides the side: for [CLS], Sequence, [SEP] the ids of
  // [CLS] go to before and those of [SEP] to after. One special token may stand for several ids,
  // which keep their order.
  for (const Json& item : items) {
    if (item.contains("Sequence")) {
      seen_sequence = true;
      continue;
    }
    if (!item.contains("SpecialToken")) return fail("unsupported post-processor template item");
    const std::string id = item["SpecialToken"].value("id", "");
    auto s = specials.find(id);
    if (s == specials.end() || !s->contains("ids") || !(*s)["ids"].is_array())
      return fail(fmt::format("special token {} has no ids", id));
    for (const Json& v : (*s)["ids"]) (seen_sequence ? after : before).push_back(v.get<std::int64_t>());
  }
  return before;
}

}  // namespace

Result<WordPieceTokenizer> WordPieceTokenizer::load(const std::filesystem::path& tokenizer_json) {
  auto text = fsio::read_file(tokenizer_json);
  if (!text) return std::unexpected(text.error());
  return parse(*text);
}

Result<WordPieceTokenizer> WordPieceTokenizer::parse(std::string_view json_text) {
  // The JSON calls at() and get() throw on a missing key or a wrong type; the catch below turns
  // that into a failed Result, so a malformed file does not throw at the caller.
  try {
    auto read = codec::parse_outside_json(json_text);
    if (!read) return fail(read.error());
    const Json& doc = *read;
    const Json& model = doc.at("model");
    if (model.value("type", "") != "WordPiece")
      return fail(fmt::format("unsupported tokenizer model {}", model.value("type", std::string("(none)"))));
    WordPieceTokenizer t;
    for (const auto& [token, id] : model.at("vocab").items()) t.vocab_[token] = id.get<std::int64_t>();
    const std::string unk = model.value("unk_token", std::string("[UNK]"));
    auto unk_it = t.vocab_.find(unk);
    // word_pieces falls back on this id for a word it cannot split, so a vocabulary without the
    // unknown token is refused here.
    if (unk_it == t.vocab_.end()) return fail(fmt::format("unknown token {} is not in the vocabulary", unk));
    t.unk_id_ = unk_it->second;
    if (model.contains("continuing_subword_prefix") && model["continuing_subword_prefix"].is_string())
      t.prefix_ = model["continuing_subword_prefix"].get<std::string>();
    if (model.contains("max_input_chars_per_word") && model["max_input_chars_per_word"].is_number_unsigned())
      t.max_chars_per_word_ = model["max_input_chars_per_word"].get<std::size_t>();

    const Json normalizer = doc.value("normalizer", Json());
    // An absent or null normalizer switches all three steps off, although the members start as
    // true. A BertNormalizer that leaves a setting out has it on.
    if (normalizer.is_object()) {
      const std::string type = normalizer.value("type", "");
      if (type == "BertNormalizer") {
        t.lowercase_ = normalizer.value("lowercase", true);
        t.clean_text_ = normalizer.value("clean_text", true);
        t.chinese_chars_ = normalizer.value("handle_chinese_chars", true);
      } else if (type == "Lowercase") {
        t.lowercase_ = true;
        t.clean_text_ = t.chinese_chars_ = false;
      } else {
        return fail(fmt::format("unsupported normalizer {}", type));
      }
    } else {
      t.lowercase_ = t.clean_text_ = t.chinese_chars_ = false;
    }

    const Json post = doc.value("post_processor", Json());
    if (post.is_object()) {
      const std::string type = post.value("type", "");
      if (type == "BertProcessing") {
        // "cls" and "sep" are pairs of token text and id, so element 1 is the id: ["[CLS]", 101]
        // gives 101.
        t.before_.push_back(post.at("cls").at(1).get<std::int64_t>());
        t.after_.push_back(post.at("sep").at(1).get<std::int64_t>());
      } else if (type == "TemplateProcessing") {
        bool seen = false;
        auto ids = template_ids(post.at("single"), post.value("special_tokens", Json::object()), seen, t.before_,
                                t.after_);
        if (!ids) return std::unexpected(ids.error());
      } else {
        return fail(fmt::format("unsupported post-processor {}", type));
      }
    }
    return t;
  } catch (const std::exception& e) {
    return fail(e.what());
  }
}

// Greedy longest match: the end moves left until the piece is in the vocabulary, then the search
// goes on from there. With "play" and "##ing" known, "playing" matches at end 4, and the rest is
// looked up as "##ing".
void WordPieceTokenizer::word_pieces(std::u32string_view word, std::vector<std::int64_t>& out) const {
  // The limit counts code points, not bytes. At the default of 100, a word of 101 becomes one
  // unknown token without any lookup.
  if (word.size() > max_chars_per_word_) {
    out.push_back(unk_id_);
    return;
  }
  // Held apart from out until the whole word is split, so a failure at a later piece leaves no
  // earlier pieces behind.
  std::vector<std::int64_t> pieces;
  std::size_t start = 0;
  while (start < word.size()) {
    std::size_t end = word.size();
    // -1 marks "no match", so the vocabulary's ids must not be negative.
    std::int64_t found = -1;
    while (start < end) {
      std::string piece = encode_utf8(word.substr(start, end - start));
      if (start > 0) piece = prefix_ + piece;
      if (auto it = vocab_.find(piece); it != vocab_.end()) {
        found = it->second;
        break;
      }
      --end;
    }
    if (found < 0) {
      out.push_back(unk_id_);  // a word with no full split is one unknown token
      return;
    }
    pieces.push_back(found);
    start = end;
  }
  out.insert(out.end(), pieces.begin(), pieces.end());
}

Result<WordPieceTokenizer::Encoding> WordPieceTokenizer::encode(std::string_view text) const {
  // Both branches replace invalid UTF-8 first; decode does so itself.
  std::u32string chars = lowercase_ ? user::unicode_lower(utils::utf8_lossy(text)) : decode(text);
  Encoding e;
  e.ids = before_;
  std::u32string word;
  // Ends the current word. On an empty word it adds nothing, so runs of separators are harmless.
  auto flush = [&] {
    if (!word.empty()) word_pieces(word, e.ids);
    word.clear();
  };
  for (char32_t c : chars) {
    // A dropped character does not end the word: "a", U+0000, "b" gives "ab". U+FFFD is dropped as
    // well, and with it what invalid bytes were turned into.
    if (clean_text_ && (c == 0 || c == 0xFFFD || is_control(c))) continue;
    if (utils::is_unicode_whitespace(c)) {
      flush();
    } else if (is_punctuation(c) || (chinese_chars_ && is_cjk(c))) {
      flush();
      // The character becomes a word of its own: "don't" is split into "don", "'" and "t".
      word.push_back(c);
      flush();
    } else {
      word.push_back(c);
    }
  }
  // The last word has no separator after it. It must be flushed before the closing special tokens
  // are added.
  flush();
  e.ids.insert(e.ids.end(), after_.begin(), after_.end());
  e.attention_mask.assign(e.ids.size(), 1);
  return e;
}

}  // namespace quillmere::injection_guard
