/*
 * Reduces a mail's author text to a lower-case address and looks that up in the contact list. The
 * lookup works on a list the caller passes in; one entry point loads the book itself, and another
 * annotates a whole array of messages against a single list. Null stands for an unknown sender
 * throughout.
 */
#include "identity/known_sender.h"

#include "identity/unicode_case.h"
#include "utils/text.h"

namespace quillmere::identity {

namespace {

std::string_view owner_text(ContactOwnerKind k) {
  switch (k) {
    case ContactOwnerKind::kUser: return "user";
    case ContactOwnerKind::kAgent: return "agent";
    case ContactOwnerKind::kExternal: return "external";
  }
  return "external";
}

}  // namespace

std::string bare_email(std::string_view author) {
  std::string_view t = utils::trim_whitespace(author);
  if (!t.empty() && t.back() == '>') {
    if (const auto lt = t.rfind('<'); lt != std::string_view::npos)
      t = utils::trim_whitespace(t.substr(lt + 1, t.size() - lt - 2));
  }
  return unicode_lowercase(t);
}

nlohmann::json known_sender(const std::vector<ContactEntry>& contacts, std::string_view author) {
  const std::string address = bare_email(author);
  if (address.empty()) return nullptr;
  for (const ContactEntry& e : contacts) {
    // Only the author's side is normalised here, so a contact stored with capitals or blanks would
    // not match.
    if (e.kind != ContactKind::kEmail || e.value != address) continue;
    return nlohmann::json{{"description", e.description},
                          {"display_name", e.display_name},
                          {"owner", owner_text(e.owner)},
                          {"owner_name", e.owner_name}};
  }
  return nullptr;
}

nlohmann::json resolve_author(const layout::DataDir& data, std::string_view author) {
  // Checked first so that an empty address doesn't cost a load of the contact book.
  if (bare_email(author).empty()) return nullptr;
  return known_sender(load_v2(data), author);
}

void add_known_senders(const std::vector<ContactEntry>& contacts, nlohmann::json& messages) {
  if (!messages.is_array()) return;
  for (nlohmann::json& m : messages) {
    if (!m.is_object()) continue;
    const auto author = m.find("author");
    std::string_view text;
    if (author != m.end() && author->is_string()) text = author->get_ref<const std::string&>();
    std::string address = bare_email(text);
    // Both results are computed before the message is changed, since the text is a view into the
    // author string inside it.
    nlohmann::json known = known_sender(contacts, text);
    m["sender_address"] = std::move(address);
    m["known_sender"] = std::move(known);
  }
}

}  // namespace quillmere::identity
