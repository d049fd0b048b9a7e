// Installs this module's blocks as the prompt's identity, relationship, time, user-context,
// workspace, mailbox and contact sources (prompt_contributors/outside_sources.h).
#pragma once

namespace quillmere::identity {

void install_prompt_sources();

}  // namespace quillmere::identity
