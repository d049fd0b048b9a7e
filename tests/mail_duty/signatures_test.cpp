/*
 * Checks how mail signatures are stored, looked up and rendered, mostly by driving the registered
 * commands and then reading the result back through resolve or straight from disk. The fixture
 * registers the module's commands on a table and gives each test a data directory of its own, so a
 * save in one test is not seen by the next. Signatures live in one JSON file, keyed by account and
 * then by signatory. Logos are PNG files named by hash, and a signature's HTML refers to its logo
 * by a token that is replaced when the signature is resolved. Several tests change or delete these
 * files behind the commands' back to pin down what happens when the disk and the commands
 * disagree.
 */
#include "mail_duty/signatures.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "crypto/base64.h"
#include "mail_duty/commands.h"
#include "support/command_driver.h"
#include "support/picture_bytes.h"
#include "support/temp_dir.h"
#include "thumbnails/picture.h"

namespace quillmere::mail_duty::signatures {
namespace {

using testing::TempDataDir;

// Builds a single-coloured picture with three bytes per pixel. The width is widened to size_t
// before multiplying, so the buffer size is not computed in 32 bits.
std::string png(std::uint32_t width, std::uint32_t height) {
  thumbnails::Picture p{width, height, 3, 8, std::vector<std::uint8_t>(std::size_t(width) * height * 3, 200)};
  return *thumbnails::encode_png(p);
}

class Signatures : public ::testing::Test, public testing::CommandDriver {
 protected:
  Signatures() {
    // The registration scope ends with the constructor; the table it filled is a member and keeps
    // serving the commands during the test.
    app::ModuleRegistration scope(table_, "mail_duty", {39});
    register_commands(table_);
  }
  void put(const std::string& account, const std::string& signatory, const std::string& html, Json extra = {}) {
    Json args = {{"accountId", account}, {"signatory", signatory}, {"html", html}};
    // The default for extra is a null JSON value, not an empty object, hence the check before
    // merging. Merged keys win over the three basic ones.
    if (extra.is_object()) args.update(extra);
    ok("save_mail_signature", args);
  }
  std::optional<std::string> resolve_for(const std::string& account, const std::string& signatory) {
    return resolve(dir_.located(), account, signatory);
  }
  TempDataDir dir_;
};

TEST(SimpleHash, KnownValues) {
  std::string empty;
  for (int i = 0; i < 32; ++i) empty += "cb";
  EXPECT_EQ(hex(simple_hash("")), empty);
  const std::array<std::uint8_t, 32> abc = simple_hash("abc");
  // Only the first three bytes, one for each input character, differ from the digest of the empty
  // text.
  for (int k = 0; k < 32; ++k) EXPECT_EQ(abc[k], k < 3 ? 0xb1 : 0xcb) << k;
}

// A missing signatures file is an ordinary state: it lists as an empty object and resolves to
// nothing, without an error.
TEST_F(Signatures, NoFileListsNothingAndResolvesNothing) {
  EXPECT_EQ(ok("list_mail_signatures"), Json::object());
  EXPECT_EQ(resolve_for("acct", "ann"), std::nullopt);
}

TEST_F(Signatures, AnAgentsMailCarriesItsOwnSignatureAndTheUsersOnlyWhenAllowed) {
  put("acct", "user", "<p>Me</p>");
  put("acct", "ann", "<p>Ann</p>");
  EXPECT_EQ(resolve_for("acct", "ann"), "<p>Ann</p>");
  EXPECT_EQ(resolve_for("acct", "user"), "<p>Me</p>");
  EXPECT_EQ(resolve_for("acct", "bob"), std::nullopt);  // the user did not lend their signature
  // Account ids are matched exactly, so another letter case finds neither Ann's entry nor the
  // user's.
  EXPECT_EQ(resolve_for("ACCT", "ann"), std::nullopt);
  put("acct", "user", "<p>Me</p>", {{"agentsMayUse", true}});
  EXPECT_EQ(resolve_for("acct", "bob"), "<p>Me</p>");
  // Lending is set per account. This account has no entry for the user, so bob gets nothing here
  // although "acct" now lends its signature.
  put("other", "ann", "<p>Ann</p>");
  EXPECT_EQ(resolve_for("other", "bob"), std::nullopt);
}

TEST_F(Signatures, SavingChecksItsTextsAndReplacesTheWholeEntry) {
  EXPECT_EQ(error("save_mail_signature", {{"accountId", "a"}, {"signatory", "  "}, {"html", "x"}}),
            "Missing account or signatory.");
  EXPECT_EQ(error("save_mail_signature", {{"accountId", "a"}, {"signatory", "ann"}, {"html", " \n"}}),
            "The signature HTML is empty.");
  put(" a ", "ann", "one", {{"logoHash", "h"}, {"logoPosition", "left"}});
  // The second save gives no logo fields, and both come back as null: nothing of the earlier entry
  // is merged in. The account id keeps its surrounding spaces, although a signatory made only of
  // spaces counts as missing.
  put(" a ", "ann", "two");
  EXPECT_EQ(ok("list_mail_signatures"),
            (Json{{" a ", {{"ann", {{"html", "two"}, {"logo", nullptr}, {"logo_position", nullptr}}}}}}));
}

TEST_F(Signatures, RemovingTheLastSignatureRemovesTheAccountAndAlwaysRewrites) {
  put("a", "ann", "x");
  ok("remove_mail_signature", {{"accountId", "a"}, {"signatory", "ann"}});
  EXPECT_EQ(ok("list_mail_signatures"), Json::object());
  // With the file deleted, the next removal has nothing to remove. Finding "{}" afterwards
  // therefore proves that the command wrote the file anyway.
  std::filesystem::remove(signatures_path(dir_.located()));
  ok("remove_mail_signature", {{"accountId", "a"}, {"signatory", "nobody"}});
  EXPECT_EQ(testing::read_file(signatures_path(dir_.located())), "{}");
}

// A file that cannot be read reads as empty; writing the changed empty map over it would lose
// every signature it holds.
TEST_F(Signatures, AFileThatCannotBeReadIsNeverWrittenOver) {
  // The explicit length 7 covers the six letters and digits plus the control byte.
  const std::string sealed = std::string("QMENC1\x01", 7) + std::string(40, 'z');
  // Two ways to be unreadable: bytes that are not JSON, and valid JSON whose entry lacks its html.
  // Both list as empty, yet saving and removing must refuse and leave every byte in place.
  for (const std::string& unreadable : {sealed, std::string("{\"a\": {\"ann\": {\"logo\": null}}}")}) {
    testing::write_file(signatures_path(dir_.located()), unreadable);
    EXPECT_EQ(ok("list_mail_signatures"), Json::object());
    EXPECT_NE(error("save_mail_signature", {{"accountId", "a"}, {"signatory", "ann"}, {"html", "x"}})
                  .find("cannot be read"),
              std::string::npos);
    EXPECT_NE(error("remove_mail_signature", {{"accountId", "a"}, {"signatory", "ann"}}).find("cannot be read"),
              std::string::npos);
    EXPECT_EQ(testing::read_file(signatures_path(dir_.located())), unreadable);
  }
}

TEST_F(Signatures, TheLogoIsInlinedAtEveryTokenAndDroppedWhenItsFileIsGone) {
  const Json up = ok("upload_mail_signature_logo", {{"contentBase64", crypto::base64_encode(png(20, 10))}});
  const std::string hash = up["hash"];
  const std::string token = up["token"];
  EXPECT_EQ(token, "[[QM_SIG_LOGO:" + hash + "]]");
  // The expected URI is built from the stored file and not from the uploaded bytes, because
  // resolving inlines what is on disk.
  const std::string stored = testing::read_file(logos_dir(dir_.located()) / (hash + ".png"));
  const std::string uri = "data:image/png;base64," + crypto::base64_encode(stored);
  put("a", "ann", "<img src=\"" + token + "\">" + token, {{"logoHash", hash}});
  // A logo hash alone adds no picture; without a token in the HTML the text comes back unchanged.
  put("a", "bob", "<b>no token</b>", {{"logoHash", hash}});
  EXPECT_EQ(resolve_for("a", "ann"), "<img src=\"" + uri + "\">" + uri);
  EXPECT_EQ(resolve_for("a", "bob"), "<b>no token</b>");
  std::filesystem::remove(logos_dir(dir_.located()) / (hash + ".png"));
  // Each token becomes empty text once the file is gone, so the img tag stays with an empty src
  // and the second token vanishes.
  EXPECT_EQ(resolve_for("a", "ann"), "<img src=\"\">");
  // A reference that climbs out of the logo folder reads nothing there.
  testing::write_file(dir_.located() / "user" / "x.png", "not a logo");
  EXPECT_EQ(render(dir_.located(), {"[[QM_SIG_LOGO:../../x]]", "../../x", std::nullopt, false}), "");
}

TEST_F(Signatures, UploadsAreScaledTo320WideAndStoredAsPng) {
  // 640x200 is halved to 320x100. 1000x1 would scale to a height of 0.32, so the height is held at
  // 1. A width of 320 or less is left alone, and 10x700 shows that height has no limit of its own.
  const struct {
    std::uint32_t width, height, stored_width, stored_height;
  } cases[] = {{640, 200, 320, 100}, {1000, 1, 320, 1}, {320, 50, 320, 50}, {10, 700, 10, 700}};
  for (const auto& c : cases) {
    const Json up = ok("upload_mail_signature_logo", {{"contentBase64", crypto::base64_encode(png(c.width, c.height))}});
    const std::string stored = testing::read_file(logos_dir(dir_.located()) / (up["hash"].get<std::string>() + ".png"));
    // The reported byte count is that of the stored PNG, not of the upload.
    EXPECT_EQ(up["bytes"], stored.size());
    Result<thumbnails::Picture> p = thumbnails::decode_picture(stored, thumbnails::PictureFormat::kPng);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, c.stored_width);
    EXPECT_EQ(p->height, c.stored_height) << c.width << "x" << c.height;
  }
  const std::string b64 = crypto::base64_encode(png(8, 8));
  // Uploading the same bytes twice must give the same answer, hash and token included, so
  // signatures that already refer to the logo stay valid.
  EXPECT_EQ(ok("upload_mail_signature_logo", {{"contentBase64", b64}}),
            ok("upload_mail_signature_logo", {{"contentBase64", b64}}));
}

TEST_F(Signatures, UploadRefusals) {
  const std::string not_image = "The logo must be a PNG or JPEG image.";
  const struct {
    std::string content;
    std::string error_start;
  } cases[] = {
      {crypto::base64_encode(testing::gif_bytes("x")), not_image},
      {crypto::base64_encode(testing::webp_bytes("x")), not_image},
      {crypto::base64_encode("hello"), not_image},
      {"", "Empty logo content."},
      {"aGk", "invalid logo content: "},
      {crypto::base64_encode(testing::png_bytes("broken")), "unreadable image: "},
  };
  // rfind with position 0 can match only at the start, so this tests a prefix and leaves the
  // decoder's own wording after it free. "aGk" fails as base64 because its three characters lack
  // the padding, while the broken PNG passes the format check and fails only when decoded.
  for (const auto& c : cases) EXPECT_EQ(error("upload_mail_signature_logo", {{"contentBase64", c.content}}).rfind(c.error_start, 0), 0u) << c.content;
  // No refused upload may leave even the logo folder behind.
  EXPECT_FALSE(std::filesystem::exists(logos_dir(dir_.located())));
}

}  // namespace
}  // namespace quillmere::mail_duty::signatures
