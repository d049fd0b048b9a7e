// Office selection pills: "[@Name](qmfile://office/<path>)" or "...#<fragment>" in a user
// message, optionally with "Name: <selection label>", replaced on every turn (in the copies sent
// to the provider, never in the stored message) by a plain reference that names the open
// document by its doc_id and says how the selection is addressed. At most 32 pills of one text
// are expanded.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "ivra_chat/chat_message.h"

namespace quillmere::attachments {

struct ExpansionDoc {
  std::string title;
  std::string editor_type;  // may be empty
  std::string doc_id;
};

namespace selection {
struct QuotedText {
  std::string passage;
};
struct Cells {};
struct Slide {
  std::optional<std::string> indexes;  // the text after "slide=", when given
};
struct Object {};
struct Unclassified {};
}  // namespace selection
using SelectionClass =
    std::variant<selection::QuotedText, selection::Cells, selection::Slide, selection::Object, selection::Unclassified>;

bool is_cell_coord(std::string_view text);
bool is_cell_selection(std::string_view text);
// The object kind a label names ("image", "shape", "table", "chart", "oleObject", "drawing",
// alone or followed by ' "name"').
std::optional<std::string_view> object_kind_of(std::string_view label);
SelectionClass classify_selection(const std::optional<std::string>& label, const std::optional<std::string>& fragment);

// The reference text that replaces one pill.
std::string build_expansion(std::string_view name, const std::optional<std::string>& label,
                            const std::optional<std::string>& fragment, const std::vector<ExpansionDoc>& docs);

std::string expand_office_pills(std::string_view text, const std::vector<ExpansionDoc>& docs);

// Both rewrite the user messages holding "qmfile://office/" and return how many times that
// occurs in them (malformed pills and those beyond the 32nd included).
std::size_t expand_office_pills_in_chat_messages(std::vector<ivra_chat::ChatMessage>& messages,
                                                 const std::vector<ExpansionDoc>& docs);
std::size_t expand_office_pills_in_value_messages(std::vector<nlohmann::json>& messages,
                                                  const std::vector<ExpansionDoc>& docs);

// A provider message list as one JSON array, rewritten the same way.
std::size_t expand_office_pills_in_value_messages(nlohmann::json& messages, const std::vector<ExpansionDoc>& docs);

void trace_office_expansion(std::size_t count, std::string_view path_label);

// Where the chat turns read the documents open in the office editors from (the office bridge's
// session, set by the program's wiring); without a source there are none, and every pill reads as
// a document that is not open.
using OfficeDocsSource = std::function<std::vector<ExpansionDoc>()>;
void set_office_docs_source(OfficeDocsSource source);
std::vector<ExpansionDoc> office_expansion_docs();

}  // namespace quillmere::attachments
