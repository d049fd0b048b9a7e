/*
 * Finds links to office documents in user messages and replaces them, up to a cap, with bracketed
 * references the model can act on. The message-list entry points, for ChatMessage and for JSON,
 * pick the user messages that hold the scheme and pass their text to expand_office_pills, which
 * cuts out one pill at a time and has build_expansion word it. The wording depends on
 * classify_selection, which sorts a pill's label or fragment into a selection class. Callers pass
 * in the open documents; office_expansion_docs reads them from a source kept behind a mutex.
 */
#include "attachments/office_pills.h"

#include <array>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "utils/log.h"
#include "utils/text.h"

namespace quillmere::attachments {

namespace {

// Starts at the bracket that closes the label, so one find gives both the label's end and the
// target's start. The bare scheme below only filters and counts, and also matches mentions that
// are not pills.
constexpr std::string_view kOfficeLink = "](qmfile://office/";
constexpr std::string_view kOfficeScheme = "qmfile://office/";
constexpr std::size_t kMaxPills = 32;

// Folds only A to Z: "Report.DOCX" equals "report.docx", but bytes outside ASCII must match
// exactly.
bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The needle must not be empty, or the search would never move forward.
std::size_t occurrences(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// A label is shown as written; without one, 0-based indexes become 1-based numbers: "0,2" gives
// "slides 1,3" and "4" gives "slide 5".
std::string shown_slides(const std::optional<std::string>& label, const std::string& indexes) {
  if (label) return *label;
  std::vector<std::string> shown;
  std::string_view rest = indexes;
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view entry = utils::trim_whitespace(rest.substr(0, comma));
    std::uint64_t value = 0;
    // from_chars alone would read "3x" as 3; the end check below keeps such an entry as written.
    const auto [end, ec] = std::from_chars(entry.data(), entry.data() + entry.size(), value);
    // The largest index has no successor that fits; it is shown as written.
    if (!entry.empty() && ec == std::errc() && end == entry.data() + entry.size() && value != UINT64_MAX) {
      shown.push_back(std::to_string(value + 1));
    } else {
      shown.emplace_back(entry);
    }
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  std::string joined;
  for (const std::string& s : shown) joined += (joined.empty() ? "" : ",") + s;
  return (shown.size() > 1 ? "slides " : "slide ") + joined;
}

}  // namespace

// Letters first, then digits, at least one of each: "B12" passes, while "12B", "B", "$B$2" and an
// empty text do not.
bool is_cell_coord(std::string_view text) {
  bool letter = false, digit = false;
  for (char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
      if (digit) return false;
      letter = true;
    } else if (c >= '0' && c <= '9') {
      digit = true;
    } else {
      return false;
    }
  }
  return letter && digit;
}

// Accepts cells or ranges separated by commas, such as "A1:B2,C3". Blanks are not trimmed and no
// piece may be empty, so "A1, B2", "A1," and "A1:B2:C3" all fail.
bool is_cell_selection(std::string_view text) {
  if (text.empty()) return false;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    const std::size_t colon = piece.find(':');
    if (!is_cell_coord(piece.substr(0, colon))) return false;
    if (colon != std::string_view::npos) {
      const std::string_view second = piece.substr(colon + 1);
      if (second.find(':') != std::string_view::npos || !is_cell_coord(second)) return false;
    }
    if (comma == std::string_view::npos) return true;
    text.remove_prefix(comma + 1);
  }
}

// The returned view points at a literal and not into the label, so it may outlive the label.
std::optional<std::string_view> object_kind_of(std::string_view label) {
  static constexpr std::array<std::string_view, 6> kKinds = {"image", "shape", "table", "chart", "oleObject", "drawing"};
  for (std::string_view kind : kKinds) {
    if (label == kind) return kind;
    if (!label.starts_with(kind)) continue;
    const std::string_view rest = label.substr(kind.size());
    // More than two characters are required so that one lone quote mark cannot count as both the
    // opening and the closing one.
    if (rest.size() > 2 && rest.starts_with(" \"") && rest.ends_with('"')) return kind;
  }
  return std::nullopt;
}

// A label, when present, decides the class, and the fragment then only supplies slide indexes;
// without a label the fragment is classified. Quotes are tested first, so a selected passage
// reading "slide 3" stays text.
SelectionClass classify_selection(const std::optional<std::string>& label, const std::optional<std::string>& fragment) {
  if (label) {
    const std::string& l = *label;
    if (l.starts_with('"')) {
      std::string_view passage = l;
      while (passage.starts_with('"')) passage.remove_prefix(1);
      while (passage.ends_with('"')) passage.remove_suffix(1);
      return selection::QuotedText{std::string(passage)};
    }
    if (l.starts_with("slide ") || l.starts_with("slides ")) {
      if (fragment && fragment->starts_with("slide=")) return selection::Slide{fragment->substr(6)};
      return selection::Slide{};
    }
    if (object_kind_of(l)) return selection::Object{};
    if (is_cell_selection(l)) return selection::Cells{};
    return selection::Unclassified{};
  }
  if (!fragment) return selection::Unclassified{};
  if (is_cell_selection(*fragment)) return selection::Cells{};
  if (fragment->starts_with("slide=")) return selection::Slide{fragment->substr(6)};
  return selection::Unclassified{};
}

// The first document whose title matches wins. An unclassified selection, which includes a pill
// with neither label nor fragment, adds nothing after the reference.
std::string build_expansion(std::string_view name, const std::optional<std::string>& label,
                            const std::optional<std::string>& fragment, const std::vector<ExpansionDoc>& docs) {
  const ExpansionDoc* doc = nullptr;
  for (const ExpansionDoc& d : docs) {
    if (ascii_iequals(d.title, name)) {
      doc = &d;
      break;
    }
  }
  std::string out =
      doc ? fmt::format("[Reference: {} — the open{} document, doc_id {}]", name,
                        doc->editor_type.empty() ? std::string() : " " + doc->editor_type, doc->doc_id)
          : fmt::format("[Reference: {} — not currently open (the reference may be stale — verify or ask the user)]", name);
  const SelectionClass cls = classify_selection(label, fragment);
  if (auto* q = std::get_if<selection::QuotedText>(&cls)) {
    out += fmt::format(
        " [Selection: « {} » — text. The user selected this text; resolve it live with word_search, then act on that "
        "paragraph (in_text anchor).]",
        q->passage);
  } else if (std::holds_alternative<selection::Cells>(cls)) {
    out += fmt::format(" [Selection: {} — cells. The range is the direct address: use it as the range parameter.]",
                       label ? *label : fragment.value_or(""));
  } else if (auto* s = std::get_if<selection::Slide>(&cls)) {
    // Without a label, the fragment "slide=0,2" reads "slides 1,3 (0-based index 0,2)" here.
    // Indexes are missing only when the class came from the label, so the other branch has a label
    // to show.
    if (s->indexes) {
      out += fmt::format(" [Selection: {} (0-based index {}) — slide. The index is the direct address.]",
                         shown_slides(label, *s->indexes), *s->indexes);
    } else {
      out += fmt::format(" [Selection: {} — slide. The index is the direct address.]", label.value_or(""));
    }
  } else if (std::holds_alternative<selection::Object>(cls)) {
    out += fmt::format(
        " [Selection: a {} — object. Objects are not text-addressable; use the name/geometry if the tool family "
        "supports it, or state the limitation.]",
        label.value_or(""));
  }
  return out;
}

// Copies the text across piece by piece, with `rest` starting at the first byte not yet handled.
// Replacements go straight to the output and are not scanned again, so a link inside a name or
// passage is not expanded a second time.
std::string expand_office_pills(std::string_view text, const std::vector<ExpansionDoc>& docs) {
  std::string out;
  out.reserve(text.size());
  std::string_view rest = text;
  std::size_t expanded = 0;
  while (true) {
    const std::size_t link = rest.find(kOfficeLink);
    if (link == std::string_view::npos) break;
    const std::size_t open = rest.substr(0, link).rfind("[@");
    // A "]" between the nearest "[@" and the link means the label ended earlier, so this is no
    // pill. Copying through the link's own bracket moves the loop past this match.
    if (open == std::string_view::npos || rest.substr(open + 2, link - open - 2).find(']') != std::string_view::npos) {
      out.append(rest.substr(0, link + 1));
      rest.remove_prefix(link + 1);
      continue;
    }
    const std::size_t target_at = link + kOfficeLink.size();
    const std::size_t close = rest.find(')', target_at);
    // With no closing parenthesis from here on, no later link can be complete either; the rest is
    // copied unchanged after the loop.
    if (close == std::string_view::npos) break;
    // Only replaced pills count towards the cap; malformed ones do not.
    if (expanded >= kMaxPills) {
      out.append(rest.substr(0, close + 1));
      rest.remove_prefix(close + 1);
      continue;
    }
    const std::string_view pill_label = rest.substr(open + 2, link - open - 2);
    const std::string_view target = rest.substr(target_at, close - target_at);
    // Splits at the first colon followed by a blank: "Budget.xlsx: B2:C4" gives the name
    // "Budget.xlsx" and the label "B2:C4".
    const std::size_t split = pill_label.find(": ");
    const std::string name(pill_label.substr(0, split));
    std::optional<std::string> selection_label;
    if (split != std::string_view::npos) selection_label = std::string(pill_label.substr(split + 2));
    std::optional<std::string> fragment;
    if (const std::size_t hash = target.find('#'); hash != std::string_view::npos) {
      fragment = std::string(target.substr(hash + 1));
    }
    out.append(rest.substr(0, open));
    out += build_expansion(name, selection_label, fragment, docs);
    rest.remove_prefix(close + 1);
    ++expanded;
  }
  out.append(rest);
  return out;
}

std::size_t expand_office_pills_in_chat_messages(std::vector<ivra_chat::ChatMessage>& messages,
                                                 const std::vector<ExpansionDoc>& docs) {
  std::size_t count = 0;
  for (ivra_chat::ChatMessage& m : messages) {
    if (m.role != "user" || m.content.find(kOfficeScheme) == std::string::npos) continue;
    count += occurrences(m.content, kOfficeScheme);
    m.content = expand_office_pills(m.content, docs);
  }
  return count;
}

namespace {

// Content given as an array of blocks is left alone and counts 0; only a plain string is
// rewritten.
std::size_t expand_value_message(nlohmann::json& m, const std::vector<ExpansionDoc>& docs) {
  if (!m.is_object()) return 0;
  auto role = m.find("role");
  auto content = m.find("content");
  if (role == m.end() || !role->is_string() || *role != "user" || content == m.end() || !content->is_string()) return 0;
  const std::string& text = content->get_ref<const std::string&>();
  if (text.find(kOfficeScheme) == std::string::npos) return 0;
  // Counted first because `text` refers to the very string that the assignment below replaces.
  const std::size_t count = occurrences(text, kOfficeScheme);
  *content = expand_office_pills(text, docs);
  return count;
}

std::mutex g_docs_source_mu;
OfficeDocsSource g_docs_source;

}  // namespace

std::size_t expand_office_pills_in_value_messages(std::vector<nlohmann::json>& messages,
                                                  const std::vector<ExpansionDoc>& docs) {
  std::size_t count = 0;
  for (nlohmann::json& m : messages) count += expand_value_message(m, docs);
  return count;
}

std::size_t expand_office_pills_in_value_messages(nlohmann::json& messages, const std::vector<ExpansionDoc>& docs) {
  std::size_t count = 0;
  // Iterating a JSON object would visit its values, so anything but an array is turned away.
  if (!messages.is_array()) return 0;
  for (nlohmann::json& m : messages) count += expand_value_message(m, docs);
  return count;
}

void set_office_docs_source(OfficeDocsSource source) {
  std::lock_guard lock(g_docs_source_mu);
  g_docs_source = std::move(source);
}

std::vector<ExpansionDoc> office_expansion_docs() {
  OfficeDocsSource source;
  {
    // The source is copied under the lock and called after its release, so a slow source does not
    // hold up set_office_docs_source, and one that calls it does not deadlock.
    std::lock_guard lock(g_docs_source_mu);
    source = g_docs_source;
  }
  return source ? source() : std::vector<ExpansionDoc>{};
}

void trace_office_expansion(std::size_t count, std::string_view path_label) {
  if (count == 0) return;
  utils::log_info("quillmere_engine::ivra_chat", "[qm-trace][stream] [454] office pills expanded: x={} ({})", count,
                  path_label);
}

}  // namespace quillmere::attachments
