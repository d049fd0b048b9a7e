// Reading and saving identity documents: the guards of a save in their order, the audit event,
// the sealed write, and reads of missing and sealed documents.
#include "identity/document_commands.h"

#include <gtest/gtest.h>

#include "security/ivra_audit.h"
#include "support/qm_invoke_run.h"
#include "vault_fixture.h"

namespace quillmere::identity {
namespace {

using utils::ApprovalProof;

// The defaults form a request with a usable reason and the user's approval, so a table row can
// spoil just the part it is about. The scope is not set here and stays at the request type's
// default, which the saved answer below shows as "core".
SaveIdentityDocumentRequest save_req(TargetKind kind, std::string target, std::string slug, std::optional<std::string> text,
                                     std::string reason = "tune the persona",
                                     std::optional<ApprovalProof> approval = ApprovalProof{"user", "2026-12-31T10:00:00Z", {}}) {
  SaveIdentityDocumentRequest r;
  r.target_kind = kind;
  r.target_id = std::move(target);
  r.file_slug = std::move(slug);
  r.md_text = std::move(text);
  r.reason = std::move(reason);
  r.approval = std::move(approval);
  return r;
}

// The braces fill the request by position: kind, target, scope, slug. The scope is fixed to core,
// so a read in another scope has to spell out the whole request.
ReadIdentityDocumentRequest read_req(TargetKind kind, std::string target, std::string slug) {
  return {kind, std::move(target), DocumentScope::kCore, std::move(slug)};
}

using Documents = VaultFixture;

TEST_F(Documents, SaveGuardsRefuseInOrderAndWriteNothing) {
  // The two configs differ in the case of the role alone: "system" makes the agent read-only,
  // "System" does not.
  put("agents/sys/config.json", R"({"role":"system"})");
  put("agents/other/config.json", R"({"role":"System"})");
  struct Case {
    SaveIdentityDocumentRequest req;
    std::string code, message, field;
  };
  // The first row breaks two rules, a blank reason and no approval, and its answer fixes which
  // guard comes first. An approval by "ivra" dated "t" gets past the presence checks and fails
  // because the user's own document needs the user's approval. A text of nullopt is a missing one,
  // which is refused.
  const Case cases[] = {
      {save_req(TargetKind::kAgent, "ivra", "identity", "x", "   ", std::nullopt), "VALIDATION_ERROR",
       "reason cannot be empty.", "reason"},
      {save_req(TargetKind::kAgent, "ivra", "identity", "x", "why", std::nullopt), "APPROVAL_REQUIRED",
       "Approval proof is required.", "approval"},
      {save_req(TargetKind::kAgent, "ivra", "identity", "x", "why", ApprovalProof{"  ", "t", {}}), "APPROVAL_REQUIRED",
       "approval.approved_by cannot be empty.", "approval"},
      {save_req(TargetKind::kAgent, "ivra", "identity", "x", "why", ApprovalProof{"ivra", "", {}}), "APPROVAL_REQUIRED",
       "approval.approved_at cannot be empty.", "approval"},
      {save_req(TargetKind::kUser, "user", "identity", "x", "why", ApprovalProof{"ivra", "t", {}}), "PERMISSION_DENIED",
       "user target commits require approval from user.", "approval.approved_by"},
      {save_req(TargetKind::kAgent, "sys", "identity", "x"), "PERMISSION_DENIED",
       "System agent identity files are read-only.", "target_id"},
      {save_req(TargetKind::kAgent, "ivra", "identity", std::nullopt), "VALIDATION_ERROR",
       "md_text is required for markdown identity documents.", "md_text"},
      {save_req(TargetKind::kAgent, "../x", "identity", "x"), "VALIDATION_ERROR",
       "Invalid target_id path segments. Use only letters, numbers, '-' or '_' characters.", "target"},
  };
  for (const Case& c : cases) {
    const auto res = save_identity_document(c.req);
    ASSERT_FALSE(res.ok) << c.message;
    EXPECT_EQ(res.error->code, c.code);
    EXPECT_EQ(res.error->message, c.message);
    // The comparison is exact: details carry the field key and nothing beside it.
    EXPECT_EQ(res.error->details, utils::Json({{"field", c.field}}));
  }
  // The refusals above must come before the first side effect, so neither the agent's identity
  // folder nor the audit log may exist by now.
  EXPECT_FALSE(fs::exists(data() / "agents/ivra/IDENTITY"));
  EXPECT_FALSE(fs::exists(security::ivra_audit_log_path(located())));
  // A role written with a capital is no system agent.
  EXPECT_TRUE(save_identity_document(save_req(TargetKind::kAgent, "other", "identity", "x")).ok);
}

TEST_F(Documents, SaveWritesTheTextSealedAppendsOneAuditEventAndReadsBackTrimmed) {
  create_account();
  unlock();
  // The input is untidy on purpose, to show what is normalised. "User" is accepted as the user
  // target but logged as sent; the approver "  USER " is trimmed, keeps its case and still counts
  // as the user; the reason keeps its blanks.
  auto req = save_req(TargetKind::kUser, "User", "lore/Childhood", "\n\n  I grew up by the sea.\n\n", " reason kept ",
                      ApprovalProof{"  USER ", "2026-12-31T10:00:00Z", {}});
  const auto saved = save_identity_document(req);
  ASSERT_TRUE(saved.ok) << saved.error->message;
  const auto& s = (*saved.data)["saved"];
  // The answer returns the text as submitted. The trimming seen further down belongs to the read.
  EXPECT_EQ(s["md_text"], "\n\n  I grew up by the sea.\n\n");
  EXPECT_EQ(s["updated_by"], "USER");
  EXPECT_EQ(s["scope"], "core");
  // Sealed at rest, through a temporary sibling that is gone afterwards.
  const fs::path file = data() / "user/IDENTITY/LORE/Childhood.md";
  EXPECT_TRUE(crypto::looks_sealed(quillmere::testing::read_file(file)));
  // A temporary file left behind would turn up here as a second entry in the folder.
  for (const auto& e : fs::directory_iterator(file.parent_path())) EXPECT_EQ(e.path(), file);

  const auto events = quillmere::testing::json_lines(security::ivra_audit_log_path(located()));
  // One save appends one event, and the check also makes the index below valid.
  ASSERT_EQ(events.size(), 1u);
  // The id in the answer leads to the matching line in the log.
  EXPECT_EQ(events[0]["event_id"], (*saved.data)["audit_event_id"]);
  EXPECT_EQ(events[0]["reason"], " reason kept ");
  EXPECT_EQ(events[0]["target_id"], "User");
  EXPECT_EQ(events[0]["actor"], "USER");
  // The log and the answer carry the same time, so the clock has to be read once per save; two
  // readings could differ.
  EXPECT_EQ(events[0]["ts"], s["updated_at"]);

  const auto read = read_identity_document(read_req(TargetKind::kUser, "user", "lore/Childhood"));
  ASSERT_TRUE(read.ok);
  // The blank lines around the text and the indent of its first line are dropped on reading,
  // although the save kept them.
  EXPECT_EQ((*read.data)["md_text"], "I grew up by the sea.");
  EXPECT_EQ((*read.data)["path"], file.string());

  // With the vault locked the sealed document is not read as text.
  vault_->lock();
  const auto locked = read_identity_document(read_req(TargetKind::kUser, "user", "lore/Childhood"));
  ASSERT_FALSE(locked.ok);
  // The read has to fail here: an empty text would look the same as a document that was never
  // saved, and a later save could then replace the real one.
  EXPECT_EQ(locked.error->code, "INTERNAL");
  EXPECT_EQ(locked.error->details, utils::Json({{"path", file.string()}}));
}

TEST_F(Documents, ReadOfANeverSavedDocumentIsEmptyAndNamesItsPath) {
  // Nothing has been put on disk for this agent, so a missing file, and even a missing agent
  // folder, is an ordinary empty document and no error.
  const auto read = read_identity_document(read_req(TargetKind::kAgent, "team/agent-x", "boundaries"));
  ASSERT_TRUE(read.ok);
  EXPECT_EQ((*read.data)["md_text"], "");
  EXPECT_EQ((*read.data)["path"], (data() / "agents/team/agent-x/IDENTITY/BOUNDARIES.md").string());
  // The slug is valid in the core scope; the team scope is what makes it unsupported.
  const auto refused = read_identity_document({TargetKind::kAgent, "ivra", DocumentScope::kTeam, "identity"});
  ASSERT_FALSE(refused.ok);
  EXPECT_EQ(refused.error->message, "Unsupported file_slug 'identity' for scope.");
}

}  // namespace
}  // namespace quillmere::identity
