// Resolving a target, scope and file slug to a document's file, and every refusal's text.
#include "identity/document_paths.h"

#include <gtest/gtest.h>

namespace quillmere::identity {
namespace {

// The braces are a placeholder that slug_message fills; the other refusals are fixed texts
// compared whole.
constexpr const char* kSlug = "Unsupported file_slug '{}' for scope.";
constexpr const char* kRequired = "target_id is required.";
constexpr const char* kSegments = "Invalid target_id path segments. Use only letters, numbers, '-' or '_' characters.";
constexpr const char* kUser = "For target_kind=user, target_id must be 'user'.";

// Puts the slug into the message exactly as it was given, so " identity" keeps its leading blank.
// The template must contain "{}": otherwise find returns npos and replace throws
// std::out_of_range.
std::string slug_message(const std::string& slug) {
  std::string m = kSlug;
  return m.replace(m.find("{}"), 2, slug);
}

// The ok flag decides how expected is read: as a relative path when true, as the complete refusal
// text when false.
struct Case {
  TargetKind kind;
  std::string target;
  DocumentScope scope;
  std::string slug;
  std::string expected;  // the path below the data directory, or the refusal
  bool ok;
};

// The test creates no files, and "/data" serves purely as a prefix, so what is checked is the path
// that gets computed and not whether a document exists.
TEST(DocumentPaths, ResolvesDocumentsAndRefusesInTheDocumentedOrder) {
  const fs::path data = "/data";
  // These sit on either side of the length limit for one target segment: 32 characters are
  // accepted, 33 are refused.
  const std::string seg32(32, 'a'), seg33(33, 'a');
  // Traced: " team / alpha /" is split at the slashes, its pieces are trimmed and empty ones
  // dropped, which leaves team/alpha. " / / " leaves no piece at all and is therefore reported as
  // missing, not as malformed. The user target is trimmed and matched without regard to case, but
  // slugs get neither treatment. Capitals are fine in a lore name and refused in an agent segment.
  // The last row is wrong in both target and slug and receives the slug's message.
  const Case cases[] = {
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "personality", "agents/ivra/IDENTITY/PERSONALITY.md", true},
      {TargetKind::kAgent, " team / alpha /", DocumentScope::kCore, "identity", "agents/team/alpha/IDENTITY/IDENTITY.md", true},
      {TargetKind::kAgent, "//a//b/", DocumentScope::kCore, "boundaries", "agents/a/b/IDENTITY/BOUNDARIES.md", true},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "lore/Machine_Wars-2", "agents/ivra/IDENTITY/LORE/Machine_Wars-2.md", true},
      {TargetKind::kAgent, seg32, DocumentScope::kCore, "identity", "agents/" + seg32 + "/IDENTITY/IDENTITY.md", true},
      {TargetKind::kUser, "  USER ", DocumentScope::kCore, "identity", "user/IDENTITY/IDENTITY.md", true},
      // Slugs: exact, core only, lore names of letters, digits, '_' and '-'.
      {TargetKind::kAgent, "ivra", DocumentScope::kWorld, "identity", slug_message("identity"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kProject, "lore/a", slug_message("lore/a"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "Identity", slug_message("Identity"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, " identity", slug_message(" identity"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "lore/", slug_message("lore/"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "lore/a.b", slug_message("lore/a.b"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "lore/../x", slug_message("lore/../x"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "lore/a b", slug_message("lore/a b"), false},
      {TargetKind::kAgent, "ivra", DocumentScope::kCore, "LORE/a", slug_message("LORE/a"), false},
      // Agent targets.
      {TargetKind::kAgent, "", DocumentScope::kCore, "identity", kRequired, false},
      {TargetKind::kAgent, " / / ", DocumentScope::kCore, "identity", kRequired, false},
      {TargetKind::kAgent, "Ivra", DocumentScope::kCore, "identity", kSegments, false},
      {TargetKind::kAgent, "a_b", DocumentScope::kCore, "identity", kSegments, false},
      {TargetKind::kAgent, "a--b", DocumentScope::kCore, "identity", kSegments, false},
      {TargetKind::kAgent, "-a", DocumentScope::kCore, "identity", kSegments, false},
      {TargetKind::kAgent, "team/..", DocumentScope::kCore, "identity", kSegments, false},
      {TargetKind::kAgent, seg33, DocumentScope::kCore, "identity", kSegments, false},
      // User targets; the slug is checked first.
      {TargetKind::kUser, "", DocumentScope::kCore, "identity", kUser, false},
      {TargetKind::kUser, "ivra", DocumentScope::kCore, "identity", kUser, false},
      {TargetKind::kUser, "ivra", DocumentScope::kCore, "nope", slug_message("nope"), false},
  };
  for (const Case& c : cases) {
    auto got = resolve_identity_document_paths(layout::DataDir::adopt(data), c.kind, c.target, c.scope, c.slug);
    // The outcome is settled first, because the branch below reads either the value or the error,
    // and just one of them exists.
    ASSERT_EQ(got.has_value(), c.ok) << c.target << " " << c.slug;
    // An accepted path is joined to the data directory before the comparison, which keeps the
    // table rows relative.
    if (c.ok)
      EXPECT_EQ(*got, data / c.expected) << c.target << " " << c.slug;
    else
      EXPECT_EQ(got.error(), c.expected) << c.target << " " << c.slug;
  }
}

}  // namespace
}  // namespace quillmere::identity
