// The text rules of session labels and titles: composer pill tokens ("[label][qmfile://...]" and the other
// five link schemes) removed, white space runs collapsed, trimmed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmere::utils {

// The text with every pill token removed: a bracketed label directly followed by a bracketed
// link that begins with "qmworkspace://", "qmfile://", "qmfolder://", "qmapp://", "qmcontact://"
// or "qmmail://", together with one space after it.
std::string strip_pill_tokens(std::string_view text);

// The label shown for a stored label: pill tokens removed, white space runs collapsed, trimmed;
// "Untitled chat" when nothing remains.
std::string clean_session_label(std::string_view label);

// The label of a new session from its first user message: normalised as above; "Untitled chat"
// when empty; at most 48 characters, cut before the last space of those 48 when that space lies
// at byte offset 16 or later, else the 48 characters with trailing white space removed.
std::string derive_session_label(std::string_view message);

// A model's proposed title as a title: normalised, cut to 60 characters, then leading quotes
// (" ' « “) and trailing quotes and full stops (" ' » ” .) removed and trimmed; none when empty.
std::optional<std::string> clamp_title(std::string_view proposed);

// The members of a session after a turn: the current ones, the agent and the further ones,
// sorted by bytes without repeats.
std::vector<std::string> merge_session_members(const std::optional<std::vector<std::string>>& current,
                                               std::string_view agent,
                                               const std::optional<std::vector<std::string>>& further);

}  // namespace quillmere::utils
