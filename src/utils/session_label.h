// The text rules of session labels: composer pill tokens ("[label][qmfile://...]" and the other
// five link schemes) removed, white space runs collapsed, trimmed.
#pragma once

#include <string>
#include <string_view>

namespace quillmere::utils {

// The text with every pill token removed: a bracketed label directly followed by a bracketed
// link that begins with "qmworkspace://", "qmfile://", "qmfolder://", "qmapp://", "qmcontact://"
// or "qmmail://", together with one space after it.
std::string strip_pill_tokens(std::string_view text);

// The label shown for a stored label: pill tokens removed, white space runs collapsed, trimmed;
// "Untitled chat" when nothing remains.
std::string clean_session_label(std::string_view label);

}  // namespace quillmere::utils
