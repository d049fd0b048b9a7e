// Thread claims: once an agent has replied in a mail thread, the thread is that agent's. The map
// from a Message-ID of the thread to its owner is <data>/thunderbird/DUTY_THREADS.json; a claim
// never replaces an owner, and claims are serialised process-wide.
//
// A send claims the message it answered or the message it sent, which is the thread's root only
// for a first reply; so a later mail of the thread is looked up by every Message-ID it names
// (its thread's root, its References, the mail it answers), not by the root alone.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "layout/data_folders.h"

namespace quillmere::mail_duty {

using ThreadOwners = std::map<std::string, std::string>;

// A refused claim: the thread is another agent's.
struct ClaimError {
  std::string owner;
  std::string text() const;  // "another agent took this thread: '<owner>'"
};

std::filesystem::path threads_path(const layout::DataDir& data);
// The map; empty when the file is missing, unreadable or not an object of strings.
ThreadOwners load_threads(const layout::DataDir& data);
Status save_threads(const layout::DataDir& data, const ThreadOwners& owners);
// Claims the (trimmed) root for `agent`: nothing for an empty root, success when the agent owns
// it already, the owner when another agent does. A failed write is logged and the claim succeeds
// unclaimed (the reply it follows is not held back).
std::expected<void, ClaimError> claim_thread(const layout::DataDir& data, std::string_view thread_root,
                                             const std::string& agent);
// The owner of the (trimmed) root, if any.
std::optional<std::string> thread_owner(const layout::DataDir& data, std::string_view thread_root);
// The owner of a mail's thread: the first of `ids`, in their order, that a claim holds, each
// compared with and without its angle brackets. Callers give the thread's root first, then the
// References oldest first, then the mail answered, so the agent that answered earliest in the
// thread keeps it (as a claim never replaces an owner). The client's own ids ("tb:<n>") are never
// a mail's Message-ID and are not looked up.
std::optional<std::string> thread_owner(const layout::DataDir& data, std::span<const std::string> ids);

}  // namespace quillmere::mail_duty
