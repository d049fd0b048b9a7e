/*
 * Prepares text for the speech graphs: chunk_text cuts it into pieces of limited size, and
 * UnicodeProcessor::call cleans each piece, wraps it in language tags and looks up an id for each
 * code point. The work is done on UTF-32 so that one element is one code point, with UTF-8 at the
 * public edges. Size limits, however, count UTF-8 bytes of the text before cleaning, which may
 * lengthen it. Cutting comes first because cleaning flattens the newlines that mark paragraphs.
 */
#include "ort_tts/text_front.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "fsio/file_io.h"

namespace quillmere::ort_tts {

namespace {

// Texts are worked on as code points; invalid UTF-8 becomes U+FFFD on the way in.
std::u32string to_u32(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  std::u32string out;
  out.reserve(static_cast<std::size_t>(u.length()));
  // ICU stores UTF-16, where a code point above U+FFFF takes two units. char32At joins the pair
  // and U16_LENGTH steps over both, so U+1F600 becomes one element.
  for (int32_t i = 0; i < u.length();) {
    UChar32 c = u.char32At(i);
    out.push_back(static_cast<char32_t>(c));
    i += U16_LENGTH(c);
  }
  return out;
}

// Expects valid code points, as to_u32 delivers them. U+2013 takes the three-byte branch and
// becomes E2 80 93.
std::string to_utf8(std::u32string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char32_t c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Must use the same boundaries as to_utf8, so that chunk_text can measure a piece without encoding
// it.
std::size_t utf8_len(std::u32string_view text) {
  std::size_t n = 0;
  for (char32_t c : text) n += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
  return n;
}

bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

// The result is a view into the argument's storage and must not outlive it.
std::u32string_view trim(std::u32string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

bool is_emoji(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0x1F600, 0x1F64F}, {0x1F300, 0x1F5FF}, {0x1F680, 0x1F6FF}, {0x1F700, 0x1F77F}, {0x1F780, 0x1F7FF},
      {0x1F800, 0x1F8FF}, {0x1F900, 0x1F9FF}, {0x1FA00, 0x1FA6F}, {0x1FA70, 0x1FAFF}, {0x2600, 0x26FF},
      {0x2700, 0x27BF},   {0x1F1E6, 0x1F1FF}};
  return std::any_of(std::begin(kRanges), std::end(kRanges), [c](auto r) { return c >= r.first && c <= r.second; });
}

void replace_all(std::u32string& s, std::u32string_view from, std::u32string_view to) {
  // An empty pattern would match everywhere without moving i forward, and the loop would not end.
  if (from.empty()) return;
  std::u32string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s.compare(i, from.size(), from) == 0) {
      // The replacement goes to a separate output and is not scanned again, so it may contain the
      // pattern.
      out += to;
      i += from.size();
    } else {
      out += s[i++];
    }
  }
  s = std::move(out);
}

// Every run of `c` becomes one.
void collapse_runs(std::u32string& s, char32_t c) {
  std::u32string out;
  out.reserve(s.size());
  for (char32_t x : s) {
    if (x == c && !out.empty() && out.back() == c) continue;
    out += x;
  }
  s = std::move(out);
}

bool ends_with(std::u32string_view s, std::u32string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Compatibility decomposition: an accented letter becomes a base letter and a combining mark, the
// ligature U+FB01 becomes "fi", and a Hangul syllable becomes its jamo. If ICU reports an error,
// the text passes on unchanged.
std::u32string nfkd(std::u32string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* norm = icu::Normalizer2::getNFKDInstance(status);
  if (U_FAILURE(status) || !norm) return std::u32string(text);
  icu::UnicodeString u = icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(text.data()),
                                                       static_cast<int32_t>(text.size()));
  icu::UnicodeString out = norm->normalize(u, status);
  if (U_FAILURE(status)) return std::u32string(text);
  std::string utf8;
  out.toUTF8String(utf8);
  return to_u32(utf8);
}

// The order of the steps matters, since later ones tidy up after earlier ones. "say _hi_ , ok"
// becomes "say  hi  , ok" when underscores turn into spaces, then "say  hi, ok" when the spaces
// before the comma go, then "say hi, ok" when white space is collapsed, and last gains a full
// stop.
std::u32string preprocess_u32(std::string_view text) {
  std::u32string s = nfkd(to_u32(text));
  std::erase_if(s, is_emoji);

  static constexpr std::pair<char32_t, char32_t> kCharReplacements[] = {
      {U'\u2013', U'-'}, {U'\u2011', U'-'}, {U'\u2014', U'-'}, {U'_', U' '},   {U'\u201C', U'"'}, {U'\u201D', U'"'},
      {U'\u2018', U'\''}, {U'\u2019', U'\''}, {U'\u00B4', U'\''}, {U'`', U'\''}, {U'[', U' '},     {U']', U' '},
      {U'|', U' '},      {U'/', U' '},      {U'#', U' '},      {U'\u2192', U' '}, {U'\u2190', U' '}};
  for (auto [from, to] : kCharReplacements) std::replace(s.begin(), s.end(), from, to);
  for (char32_t c : {U'\u2665', U'\u2606', U'\u2661', U'\u00A9', U'\\'}) std::erase(s, c);
  replace_all(s, U"@", U" at ");
  // The trailing space can double the one already in the text; the white space pass below reduces
  // the two to one.
  replace_all(s, U"e.g.,", U"for example, ");
  replace_all(s, U"i.e.,", U"that is, ");

  // A run of spaces (U+0020 only) directly before one of , . ! ? ; : ' goes.
  {
    static constexpr std::u32string_view kPunct = U",.!?;:'";
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      if (s[i] == U' ') {
        // Looks ahead over the whole run before deciding: it is dropped in front of punctuation,
        // otherwise copied as it is.
        std::size_t j = i;
        while (j < s.size() && s[j] == U' ') ++j;
        if (j < s.size() && kPunct.find(s[j]) != std::u32string_view::npos) {
          i = j;
          continue;
        }
        out.append(s, i, j - i);
        i = j;
        continue;
      }
      out += s[i++];
    }
    s = std::move(out);
  }
  // Curly quotes have become straight by now, so a mixed run collapses as well.
  collapse_runs(s, U'"');
  collapse_runs(s, U'\'');

  {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      if (is_space(s[i])) {
        while (i < s.size() && is_space(s[i])) ++i;
        out += U' ';
      } else {
        out += s[i++];
      }
    }
    s = std::u32string(trim(out));
  }

  static constexpr std::u32string_view kClosing = U".!?;:, '\"\u201C\u201D\u2018\u2019)]}\u2026\u3002\u300D\u300F\u3011\u3009\u300B\u203A\u00BB";
  // Text without closing punctuation gets a full stop: "Hello" becomes "Hello.". Text that
  // cleaning has emptied stays empty; the test also protects back().
  if (!s.empty() && kClosing.find(s.back()) == std::u32string_view::npos) s += U'.';
  return s;
}

// Cuts after a full stop, exclamation or question mark that white space follows, so "3.5" stays
// whole. The white space stays with the sentence before it, and the pieces joined give the text
// back. "Dr. Lee came. He left." gives "Dr. Lee came. " and "He left.".
std::vector<std::u32string> split_sentences_u32(std::u32string_view text) {
  static constexpr std::u32string_view kAbbreviations[] = {
      U"Dr.", U"Mr.", U"Mrs.", U"Ms.", U"Prof.", U"Sr.", U"Jr.", U"St.", U"Ave.", U"Rd.", U"Blvd.",
      U"Dept.", U"Inc.", U"Ltd.", U"Co.", U"Corp.", U"etc.", U"vs.", U"i.e.", U"e.g.", U"Ph.D."};
  std::vector<std::u32string> out;
  std::size_t start = 0;
  for (std::size_t p = 0; p < text.size();) {
    const char32_t c = text[p];
    if ((c == U'.' || c == U'!' || c == U'?') && p + 1 < text.size() && is_space(text[p + 1])) {
      std::size_t e = p + 1;
      while (e < text.size() && is_space(text[e])) ++e;
      // The candidate sentence up to and including its mark; a listed abbreviation at its end,
      // compared with case, cancels the cut.
      std::u32string head(trim(text.substr(start, p - start)));
      head += c;
      const bool abbreviation = std::any_of(std::begin(kAbbreviations), std::end(kAbbreviations),
                                            [&](std::u32string_view a) { return ends_with(head, a); });
      if (!abbreviation) {
        out.emplace_back(text.substr(start, e - start));
        start = e;
      }
      // Moves past the white space even without a cut; start stays put, so the sentence goes on
      // growing.
      p = e;
    } else {
      ++p;
    }
  }
  if (out.empty()) return {std::u32string(text)};
  // Covers a last sentence with no white space after its mark; if the text ended in white space,
  // nothing is left here.
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

// Paragraphs at blank lines (a newline, white space, a newline), as the pattern \n\s*\n cuts them:
// leftmost, the white space taken greedily up to its last newline.
std::vector<std::u32string_view> split_paragraphs(std::u32string_view text) {
  std::vector<std::u32string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == U'\n') {
      std::size_t j = i + 1, last_newline = std::u32string_view::npos;
      while (j < text.size() && is_space(text[j])) {
        if (text[j] == U'\n') last_newline = j;
        ++j;
      }
      if (last_newline != std::u32string_view::npos) {
        out.push_back(text.substr(start, i - start));
        // White space after the last newline belongs to the next paragraph: "a", newline, space,
        // newline, two spaces, "b" gives "a" and "  b". A single newline does not cut.
        start = i = last_newline + 1;
        continue;
      }
    }
    ++i;
  }
  out.push_back(text.substr(start));
  return out;
}

std::vector<std::u32string_view> split_words(std::u32string_view text) {
  std::vector<std::u32string_view> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_space(text[i])) ++i;
    std::size_t j = i;
    while (j < text.size() && !is_space(text[j])) ++j;
    if (j > i) out.push_back(text.substr(i, j - i));
    i = j;
  }
  return out;
}

}  // namespace

bool is_valid_lang(std::string_view lang) {
  return std::find(kAvailableLangs.begin(), kAvailableLangs.end(), lang) != kAvailableLangs.end();
}

std::string unsupported_lang_error(std::string_view lang) {
  return fmt::format("local_runtime: supertonic cannot speak '{}' (available: {})", lang, fmt::join(kAvailableLangs, ", "));
}

Result<std::string> preprocess_text(std::string_view text, std::string_view lang) {
  if (!is_valid_lang(lang)) return fail(unsupported_lang_error(lang));
  // The tags go on after cleaning, which would otherwise turn the slash of the closing tag into a
  // space. "Hello" in "en" becomes "<en>Hello.</en>".
  return fmt::format("<{0}>{1}</{0}>", lang, to_utf8(preprocess_u32(text)));
}

Result<UnicodeProcessor> UnicodeProcessor::from_path(const std::filesystem::path& path) {
  auto bytes = fsio::read_file(path);
  if (!bytes) return fail("local_runtime: unicode_indexer unreadable: " + bytes.error());
  return from_json_bytes(*bytes);
}

Result<UnicodeProcessor> UnicodeProcessor::from_json_bytes(std::string_view bytes) {
  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(bytes);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("local_runtime: unicode_indexer invalid: ") + e.what());
  }
  if (!doc.is_array()) return fail("local_runtime: unicode_indexer invalid: the table is not an array of integers");
  UnicodeProcessor p;
  p.indexer_.reserve(doc.size());
  // An entry's position is the code point it stands for, so a bad entry fails the table instead of
  // being skipped, which would shift the rest.
  for (std::size_t i = 0; i < doc.size(); ++i) {
    const auto& v = doc[i];
    // nlohmann's is_number_integer also holds for unsigned values, and its parser stores
    // non-negative integers as unsigned. This branch therefore takes the negative ones, and the
    // next checks the upper bound before converting.
    if (v.is_number_integer() && !v.is_number_unsigned()) {
      p.indexer_.push_back(v.get<std::int64_t>());
    } else if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      p.indexer_.push_back(static_cast<std::int64_t>(v.get<std::uint64_t>()));
    } else {
      return fail(fmt::format("local_runtime: unicode_indexer invalid: entry {} is not a signed 64-bit integer", i));
    }
  }
  return p;
}

Result<TextIds> UnicodeProcessor::call(const std::vector<std::string>& texts, const std::vector<std::string>& langs) const {
  // Texts and languages are paired by index; extras in the longer list are ignored.
  const std::size_t n = std::min(texts.size(), langs.size());
  std::vector<std::u32string> processed;
  processed.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    auto p = preprocess_text(texts[i], langs[i]);
    if (!p) return fail(std::move(p.error()));
    processed.push_back(to_u32(*p));
  }
  std::size_t longest = 0;
  std::vector<std::size_t> lengths;
  for (const auto& p : processed) {
    // Lengths count code points of the cleaned text with its language tags, not of the caller's
    // text.
    lengths.push_back(p.size());
    longest = std::max(longest, p.size());
  }
  TextIds out;
  for (const auto& p : processed) {
    // Rows are padded with 0 to the longest text: lengths 5 and 3 leave two zeros in the second
    // row. A 0 may also be a real id, so the mask is built from the lengths.
    std::vector<std::int64_t> row(longest, 0);
    for (std::size_t j = 0; j < p.size(); ++j) {
      const std::size_t c = p[j];
      // A code point past the end of the table gets -1 and keeps its place, so ids and lengths
      // still agree.
      row[j] = c < indexer_.size() ? indexer_[c] : -1;
    }
    out.ids.push_back(std::move(row));
  }
  out.mask = onnx_env::length_to_mask(lengths, longest);
  return out;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& s : split_sentences_u32(to_u32(text))) out.push_back(to_utf8(s));
  return out;
}

// Cuts at the coarsest boundary that fits: paragraph, then sentence, then comma, then word. Chunks
// keep the text's order and do not span paragraphs. A single word longer than max_len goes out
// whole, the one case where a chunk exceeds the limit.
std::vector<std::string> chunk_text(std::string_view text, std::size_t max_len) {
  const std::u32string whole = to_u32(text);
  const std::u32string_view trimmed = trim(whole);
  if (trimmed.empty()) return {std::string()};

  std::vector<std::string> out;
  std::u32string pending;
  // Holds the UTF-8 length of pending, separators included, and has to change together with it;
  // flush resets both.
  std::size_t count = 0;
  auto flush = [&] {
    if (!pending.empty()) out.push_back(to_utf8(trim(pending)));
    pending.clear();
    count = 0;
  };
  for (std::u32string_view raw : split_paragraphs(trimmed)) {
    const std::u32string_view para = trim(raw);
    if (para.empty()) continue;
    // pending is empty here, because the previous paragraph ended with a flush, so pushing
    // directly keeps the order.
    if (utf8_len(para) <= max_len) {
      out.push_back(to_utf8(para));
      continue;
    }
    for (const std::u32string& raw_sentence : split_sentences_u32(para)) {
      const std::u32string_view sentence = trim(raw_sentence);
      if (sentence.empty()) continue;
      const std::size_t len = utf8_len(sentence);
      if (len <= max_len) {
        // The 1 is the joining space. With a limit of 120 and 70 bytes pending, a sentence of 49
        // still fits at exactly 120, while one of 50 starts a new chunk.
        if (!pending.empty() && count + len + 1 > max_len) flush();
        if (!pending.empty()) {
          pending += U' ';
          count += 1;
        }
        pending += sentence;
        count += len;
        continue;
      }
      // Earlier sentences must go out before the parts of this oversized one.
      flush();
      std::size_t from = 0;
      // When no comma is left, comma is set to the size and from moves one past it, which ends the
      // loop. After a trailing comma, one more round finds an empty part and skips it.
      while (from <= sentence.size()) {
        std::size_t comma = sentence.find(U',', from);
        if (comma == std::u32string_view::npos) comma = sentence.size();
        const std::u32string_view part = trim(sentence.substr(from, comma - from));
        from = comma + 1;
        if (part.empty()) continue;
        const std::size_t part_len = utf8_len(part);
        if (part_len <= max_len) {
          // The 2 is the ", " that puts back the comma taken by the split; between parts in
          // different chunks the comma is not restored. The last part stays pending, so the next
          // sentence may join it.
          if (!pending.empty() && count + part_len + 2 > max_len) flush();
          if (!pending.empty()) {
            pending += U", ";
            count += 2;
          }
          pending += part;
          count += part_len;
          continue;
        }
        flush();
        std::u32string words;
        std::size_t words_len = 0;
        for (std::u32string_view word : split_words(part)) {
          const std::size_t word_len = utf8_len(word);
          // An overlong word meets an empty buffer after this flush and is added without being
          // cut.
          if (!words.empty() && words_len + word_len + 1 > max_len) {
            out.push_back(to_utf8(trim(words)));
            words.clear();
            words_len = 0;
          }
          if (!words.empty()) {
            words += U' ';
            words_len += 1;
          }
          words += word;
          words_len += word_len;
        }
        // Pushed directly instead of being left pending, so the next part starts a new chunk.
        if (!words.empty()) out.push_back(to_utf8(trim(words)));
      }
    }
    flush();
  }
  // Reached when an overlong text holds nothing but commas, which leaves no part to push; the
  // caller still gets one string.
  if (out.empty()) return {std::string()};
  return out;
}

}  // namespace quillmere::ort_tts
