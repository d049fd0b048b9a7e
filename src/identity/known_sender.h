// A mail's sender as the user's contacts know it: its bare address and the contact that holds
// that address. The mail tools add it to what they read, and the mail bridge to the new mail it
// hands to the page, so both name a sender alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "identity/contacts.h"
#include "layout/data_folders.h"

namespace quillmere::identity {

// The address of an author ("Name <a@b>" or "a@b"): trimmed, what lies between the last "<" and a
// final ">", trimmed again, lower-cased.
std::string bare_email(std::string_view author);

// The first e-mail contact whose stored value is the author's bare address, as
// {description, display_name, owner, owner_name}; null when none is (or the address is empty).
nlohmann::json known_sender(const std::vector<ContactEntry>& contacts, std::string_view author);
// The same from the book in the data directory (an unreadable book knows nobody).
nlohmann::json resolve_author(const layout::DataDir& data, std::string_view author);

// Adds `sender_address` and `known_sender` to every message of `messages` (an array of mail
// headers), replacing whatever a message carried under those keys; a message without a text
// `author` gets an empty address and no sender.
void add_known_senders(const std::vector<ContactEntry>& contacts, nlohmann::json& messages);

}  // namespace quillmere::identity
