// The UI commands of identity documents, the session bootstrap, bonds, the user's personal
// identity files and the contact book, with their argument keys; the program registers them
// through register_commands (src/program/modules.cpp). Every body runs on the command runtime's
// workers; an escaped exception answers "Task panicked: {what}".
#pragma once

#include <exception>
#include <string>
#include <vector>

#include "layout/data_folders.h"
#include "agents/config_records.h"
#include "app/command_args.h"
#include "app/command_table.h"
#include "identity/bonds.h"
#include "identity/contact_visibility.h"
#include "identity/contacts.h"
#include "identity/document_commands.h"
#include "identity/personal_files.h"
#include "identity/session_bootstrap.h"
#include "utils/data_dir.h"
#include "utils/task_guard.h"

namespace quillmere::identity {

namespace commands_detail {

// An envelope command whose body throws answers the envelope of "Task panicked: {what}".
template <class F>
utils::ApiResponse enveloped(F&& body) {
  // The try block spans the whole call, so a std::exception thrown at any depth of the body still
  // gives the UI an envelope. Something thrown that does not derive from std::exception is not
  // caught here and leaves the function.
  try {
    return body();
  } catch (const std::exception& e) {
    return utils::api_error("INTERNAL", std::string("Task panicked: ") + e.what(), utils::Json::object());
  }
}

// Answers the whole book, whatever each entry's visibility. It goes through load_contacts and not
// load_v2, so an unreadable book reaches the page as an error and does not look like an empty one.
inline Result<std::vector<ContactEntry>> list_contacts_v2() {
  auto data = layout::DataDir::locate();
  if (!data) return fail(data.error());
  return load_contacts(*data);
}

}  // namespace commands_detail

// Each key given to arg belongs to the lambda parameter at the same position. The handlers take
// their arguments by value and the inner lambdas capture them by reference, so a guard must run
// its body before it returns: the captured arguments end with the outer lambda.
inline void register_commands(app::CommandTable& table) {
  using app::arg;
  using commands_detail::enveloped;
  using utils::run_guarded;
  using S = std::string;

  // This command and the next three answer a utils::ApiResponse, so they go through enveloped,
  // which puts an exception into the same envelope form. The remaining commands answer a Result or
  // Status and use run_guarded.
  table.add("ivra_read_identity_document",
            [](ReadIdentityDocumentRequest r) { return enveloped([&] { return read_identity_document(r); }); },
            arg<ReadIdentityDocumentRequest>("req"));
  table.add("ivra_save_identity_document",
            [](SaveIdentityDocumentRequest r) { return enveloped([&] { return save_identity_document(r); }); },
            arg<SaveIdentityDocumentRequest>("req"));
  // The argument key is "input" here and in the bootstrap command, where the document commands use
  // "req".
  table.add("get_effective_agent_relationships",
            [](agents::AgentReferenceInput i) { return enveloped([&] { return get_effective_agent_relationships(i); }); },
            arg<agents::AgentReferenceInput>("input"));
  table.add("build_agent_session_bootstrap",
            [](agents::AgentReferenceInput i) { return enveloped([&] { return build_agent_session_bootstrap(i); }); },
            arg<agents::AgentReferenceInput>("input"));

  table.add("list_personal_identity_files", [] { return run_guarded([] { return list_personal_identity_files(); }); });
  table.add("read_personal_identity_file",
            [](PersonalIdentityFileRequest r) { return run_guarded([&] { return read_personal_identity_file(r); }); },
            arg<PersonalIdentityFileRequest>("req"));
  table.add("save_personal_identity_file",
            [](SavePersonalIdentityFileRequest r) { return run_guarded([&] { return save_personal_identity_file(r); }); },
            arg<SavePersonalIdentityFileRequest>("req"));

  // The fields travel inside the one "req" record: agentname and file_name, for example
  // "PERSONALITY.md", and md_text as well when saving.
  table.add("read_bond_override",
            [](BondOverrideRequest r) { return run_guarded([&] { return read_bond_override(r); }); },
            arg<BondOverrideRequest>("req"));
  table.add("save_bond_override",
            [](SaveBondOverrideRequest r) { return run_guarded([&] { return save_bond_override(r); }); },
            arg<SaveBondOverrideRequest>("req"));
  // The user is the implied author of these bonds, so agentname alone picks the file. The agent
  // bond commands further down need a target too, because there agentname is the author.
  table.add("read_user_bond", [](UserBondRequest r) { return run_guarded([&] { return read_user_bond(r); }); },
            arg<UserBondRequest>("req"));
  table.add("save_user_bond", [](SaveUserBondRequest r) { return run_guarded([&] { return save_user_bond(r); }); },
            arg<SaveUserBondRequest>("req"));
  table.add("delete_user_bond", [](UserBondRequest r) { return run_guarded([&] { return delete_user_bond(r); }); },
            arg<UserBondRequest>("req"));
  table.add("list_user_bonds", [] { return run_guarded([] { return list_user_bonds(); }); });
  table.add("read_agent_bond", [](AgentBondRequest r) { return run_guarded([&] { return read_agent_bond(r); }); },
            arg<AgentBondRequest>("req"));
  table.add("save_agent_bond", [](SaveAgentBondRequest r) { return run_guarded([&] { return save_agent_bond(r); }); },
            arg<SaveAgentBondRequest>("req"));
  table.add("delete_agent_bond", [](AgentBondRequest r) { return run_guarded([&] { return delete_agent_bond(r); }); },
            arg<AgentBondRequest>("req"));
  // Here agentname is a plain top-level string, while read_agent_bond expects it inside "req". The
  // list function takes a view of it, which stays valid because the handler's own copy outlives
  // the call.
  table.add("list_agent_bonds", [](S name) { return run_guarded([&] { return list_agent_bonds(name); }); },
            arg<S>("agentname"));

  table.add("list_contacts_v2", [] { return run_guarded([] { return commands_detail::list_contacts_v2(); }); });
  // The entries are the complete new book, not a change to it: an entry left out of the list is
  // gone after the save. The call goes through save_contacts_v2_sync so that agent owners are
  // checked before anything is written.
  table.add("save_contacts_v2",
            [](std::vector<ContactEntry> entries) {
              return run_guarded([&]() -> Status {
                auto data = layout::DataDir::locate();
                if (!data) return fail(data.error());
                return save_contacts_v2_sync(*data, entries);
              });
            },
            arg<std::vector<ContactEntry>>("entries"));
  table.add("list_contacts_for_agent",
            [](S name) {
              // The return type is spelled out because the body returns both the value of fail()
              // and a list; without it the compiler would have to deduce one type from two
              // different ones.
              return run_guarded([&]() -> Result<std::vector<ContactEntry>> {
                auto data = layout::DataDir::locate();
                if (!data) return fail(data.error());
                return list_contacts_for_agent_sync(*data, name);
              });
            },
            arg<S>("agentname"));
  // Both parameters are strings, so swapping them or their keys would still compile and would then
  // look for an e-mail entry named like the agent. Keep the order agentname, value in the lambda,
  // in the arg list and in the call.
  table.add("revoke_contact_from_agent",
            [](S name, S value) {
              return run_guarded([&]() -> Status {
                auto data = layout::DataDir::locate();
                if (!data) return fail(data.error());
                return revoke_agent_visibility_sync(*data, name, value);
              });
            },
            arg<S>("agentname"), arg<S>("value"));
}

}  // namespace quillmere::identity
