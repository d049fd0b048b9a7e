// What the program is made of: its module list, its command table and managed state, the boot
// and exit step tables, and the window hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <set>

#include "app/command_catalog.h"
#include "app/log_capture.h"
#include "crypto/vault.h"
#include "layout/data_folders.h"
#include "mic_consent/mic_consent.h"
#include "model_store/icons.h"
#include "program/modules.h"
#include "program/program.h"
#include "program/steps.h"
#include "program/window_hooks.h"
#include "program/wiring.h"
#include "prompt_contributors/outside_sources.h"
#include "support/temp_dir.h"
#include "thumbnails/picture.h"

namespace quillmere::program {
namespace {

using app::find_command_info;

// decide_permission gets the consent as a flag, so its rules are checked first without any stored
// state. on_permission_request looks the consent up by the web view's name and is checked after.
TEST(PermissionHook, OnlyTheMicrophoneWithConsentIsAllowedAndNothingIsDenied) {
  quillmere::testing::LogCapture logs;
  // The consent flag counts for the microphone alone: a camera request that carries it still gets
  // Default.
  EXPECT_EQ(decide_permission("main", PermissionKind::Camera, true), PermissionDecision::Default);
  EXPECT_EQ(decide_permission("main", PermissionKind::Other, false), PermissionDecision::Default);
  // This has to stand before the microphone calls, which each log a record; camera and other
  // requests leave none.
  EXPECT_TRUE(logs.records().empty());
  EXPECT_EQ(decide_permission("main", PermissionKind::Microphone, true), PermissionDecision::Allow);
  EXPECT_EQ(decide_permission("call", PermissionKind::Microphone, false), PermissionDecision::Default);
  EXPECT_EQ(logs.texts(), (std::vector<std::string>{"[670] permission request: microphone ALLOWED (consent) for main",
                                                     "[670] permission request: microphone DEFAULT (no consent) for call"}));
  // The hook reads the consent state: a web view is allowed once its consent is recorded, and
  // only that view.
  EXPECT_EQ(on_permission_request("main", PermissionKind::Microphone), PermissionDecision::Default);
  // This is the process-wide state the hook itself reads, so a consent recorded through it shows
  // in the next request without any further wiring.
  auto state = mic_consent::process_consent_state();
  ASSERT_TRUE(mic_consent::set_mic_consent("main", state, true, "chat", std::string("chat-1"), std::nullopt).ok);
  EXPECT_EQ(on_permission_request("main", PermissionKind::Microphone), PermissionDecision::Allow);
  EXPECT_EQ(on_permission_request("editor", PermissionKind::Microphone), PermissionDecision::Default);
  EXPECT_EQ(on_permission_request("main", PermissionKind::Camera), PermissionDecision::Default);
  // Withdrawing consent takes effect on the next request, and it leaves the shared state without a
  // consent for "main", as it was before the test.
  ASSERT_TRUE(mic_consent::set_mic_consent("main", state, false, "chat", std::string("chat-1"), std::nullopt).ok);
  EXPECT_EQ(on_permission_request("main", PermissionKind::Microphone), PermissionDecision::Default);
}

// The organisation avatars of installed models go through the thumbnail cache's codecs: a wide
// picture of any layout becomes its centred square at 200 x 200, its colours kept.
TEST(AvatarCodec, PicturesOfEveryLayoutBecomeSquareAvatars) {
  install_local_model_providers();
  struct Case {
    // A pixel holds channels * depth / 8 bytes: one 16-bit grey sample takes 2, four 8-bit samples
    // take 4.
    std::uint8_t channels, depth;
    std::vector<std::uint8_t> pixel;  // one pixel's samples (16-bit ones in host order)
    std::vector<std::uint8_t> rgba;   // what the avatar shows
  };
  // The two bytes differ so that the reduction to 8 bits shows which one is kept: the high byte
  // gives 0xC0, while swapped bytes would read as 0xFFC0 and give 0xFF.
  const std::uint16_t grey16 = 0xC0FF;
  std::vector<std::uint8_t> grey16_bytes(2);
  std::memcpy(grey16_bytes.data(), &grey16, 2);
  // Grey is repeated into red, green and blue, a missing alpha becomes 255, and an alpha that is
  // present is kept as it is.
  const std::vector<Case> cases = {
      {1, 8, {90}, {90, 90, 90, 255}},
      {1, 16, grey16_bytes, {0xC0, 0xC0, 0xC0, 255}},
      {2, 8, {90, 128}, {90, 90, 90, 128}},
      {3, 8, {10, 200, 30}, {10, 200, 30, 255}},
      {4, 8, {10, 200, 30, 64}, {10, 200, 30, 64}},
  };
  for (const Case& c : cases) {
    // At 300 x 100 the centred square is 100 x 100 and is then enlarged to 200 x 200. With every
    // pixel alike, neither the cut nor the scaling can change the colour.
    thumbnails::Picture wide{.width = 300, .height = 100, .channels = c.channels, .depth = c.depth, .bytes = {}};
    // Rows are packed without padding: 30000 pixels, which makes 30000 bytes for 8-bit grey and
    // 120000 for 8-bit RGBA.
    for (std::size_t i = 0; i < std::size_t(wide.width) * wide.height; ++i)
      wide.bytes.insert(wide.bytes.end(), c.pixel.begin(), c.pixel.end());
    auto png = thumbnails::encode_png(wide);
    ASSERT_TRUE(png) << png.error();
    auto avatar = model_store::icons::normalize_avatar_png(*png);
    ASSERT_TRUE(avatar) << int(c.channels) << " channels, " << int(c.depth) << " bits";
    auto back = thumbnails::decode_picture(*avatar, thumbnails::PictureFormat::kPng);
    ASSERT_TRUE(back) << back.error();
    // Whatever layout went in, the avatar comes out with four channels of 8 bits, so its first
    // four bytes are one whole pixel to compare with the expected colour.
    EXPECT_EQ(std::make_tuple(back->width, back->height, back->channels, back->depth), std::make_tuple(200u, 200u, 4, 8));
    EXPECT_EQ(std::vector<std::uint8_t>(back->bytes.begin(), back->bytes.begin() + 4), c.rgba);
  }
  EXPECT_EQ(model_store::icons::normalize_avatar_png("not a picture"), std::nullopt);
}

TEST(ApplicationState, OnlyBuiltOwnersStateIsRegistered) {
  // The comparison covers order as well as content, so a newly registered state must be added here
  // at its place.
  EXPECT_EQ(managed_state().registration_order(),
            (std::vector<std::string>{"PTY state (terminals)", "vault", "language-server registry",
                                      "microphone consent (voice loop)"}));
  EXPECT_NE(managed_state().get<crypto::MasterKeyVault>(), nullptr);
  // Pointer equality shows that the managed state holds the process-wide object itself, so both
  // ways of reaching it see the same consents. The vault is held to the same rule below.
  EXPECT_EQ(managed_state().get<mic_consent::MicConsentState>(), mic_consent::process_consent_state());
  EXPECT_EQ(managed_state().get<crypto::MasterKeyVault>(), crypto::global_vault());
}

TEST(ApplicationTable, BuiltCommandsAreRegisteredInTableOrder) {
  auto names = command_table().names();
  // Each name is looked up and dereferenced at once, so the order check relies on every registered
  // command having a catalogue entry.
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end(), [](auto a, auto b) {
    return find_command_info(a)->position < find_command_info(b)->position;
  }));
  EXPECT_TRUE(command_table().contains("log_frontend_error"));
  EXPECT_TRUE(command_table().contains("qm_trace"));
  for (auto name : {"set_secret", "get_secret", "has_secret", "delete_secret", "get_masked_secret"}) {
    EXPECT_TRUE(command_table().contains(name)) << name;
  }
  EXPECT_TRUE(command_table().contains("login"));
  EXPECT_TRUE(command_table().contains("tessel_open_app"));
  EXPECT_TRUE(command_table().contains("backup_create"));
  EXPECT_TRUE(command_table().contains("update_check"));
}

// The expected names are gathered in catalogue order, so a missing command, an extra one or a
// changed order each break the equality.
TEST(ApplicationTable, HoldsExactlyTheCommandsOfTheModuleList) {
  std::vector<std::string_view> expected;
  for (const auto& info : app::command_catalog()) {
    if (is_built_command(info)) expected.push_back(info.name);
  }
  EXPECT_EQ(command_table().names(), expected);
}

// A subsystem is owned by one module at most, and a command named by a module belongs to no
// subsystem another module owns and to no other module's list.
TEST(ModuleList, EachCommandHasOneRegisteringModule) {
  std::set<std::uint8_t> owned;
  std::set<std::string_view> names, named;
  for (const Module& m : built_modules()) {
    EXPECT_TRUE(names.insert(m.name).second) << m.name;
    EXPECT_TRUE(m.register_commands || m.register_plugins) << m.name;
    for (std::uint8_t s : m.subsystems) EXPECT_TRUE(owned.insert(s).second) << m.name << " " << int(s);
  }
  // This needs a second pass: the owner of a named command may be a subsystem of a module further
  // down the list, so all owned subsystems must be collected first.
  for (const Module& m : built_modules()) {
    for (std::string_view name : m.commands) {
      const app::CommandInfo* info = find_command_info(name);
      ASSERT_NE(info, nullptr) << name;
      // The set also holds the module's own subsystems, so a module may not name a command that it
      // already gets by owning the subsystem.
      EXPECT_FALSE(owned.contains(info->owner)) << m.name << " names " << name;
      EXPECT_TRUE(named.insert(name).second) << name;
    }
  }
  EXPECT_EQ(module_named("user").name, "user");
}

TEST(StepTables, NumberedInOrderAndEachNamesItsFunctionOrWhatIsMissing) {
  int expected = 1;
  for (const BootStep& step : boot_steps()) {
    EXPECT_EQ(step.number, expected++);
    EXPECT_TRUE(step.run || !step.skipped.empty()) << step.number;
    // The two texts are both empty or both filled, so together with the check above, a step
    // without a function carries both.
    EXPECT_EQ(step.skipped.empty(), step.missing.empty()) << step.number;
    // Only the shell's plugins and the claim of the data directory end start-up.
    EXPECT_EQ(step.fatal, step.number == 5 || step.number == 8) << step.number;
  }
  // The counter ends one past the last number: 20 means boot steps 1 to 19, and 6 below means exit
  // steps 1 to 5.
  EXPECT_EQ(expected, 20);
  expected = 1;
  for (const ExitStep& step : exit_steps()) {
    EXPECT_EQ(step.number, expected++);
    EXPECT_TRUE(step.run || !step.skipped.empty()) << step.number;
  }
  EXPECT_EQ(expected, 6);
}

}  // namespace
}  // namespace quillmere::program

namespace quillmere::program {
namespace {

// The prompt's mailbox section lists the accounts the agent's mail binding grants, with their
// tiers and the address the mail client last reported for each.
TEST(MailboxSection, TheGrantedAccountsReachThePrompt) {
  quillmere::testing::TempDataDir dir;
  install_module_providers();
  // The binding gives the tier for each account id, and the state file below gives the address;
  // the two are joined on "acc1". "Full" is there as a text that matches no tier.
  quillmere::testing::write_file(
      dir.data() / "agents" / "ivra" / "plugin_bindings.json",
      R"({"bindings":[{"plugin_id":"thunderbird","enabled":true,"config":{"accounts":{"acc1":"write","acc2":"Full"}}}]})");
  quillmere::testing::write_file(dir.data() / "thunderbird_accounts_state.json",
                                 R"([{"id":"acc1","identities":[{"email":"office@home.example"}]}])");
  const auto sources = prompt_contributors::identity_sources();
  ASSERT_TRUE(sources.mailbox_identity);
  const auto data = quillmere::layout::DataDir::adopt(dir.data());
  const std::string block = sources.mailbox_identity(data, "ivra");
  EXPECT_NE(block.find("- office@home.example (account_id: acc1, tier: write)"), std::string::npos) << block;
  EXPECT_EQ(block.find("acc2"), std::string::npos) << "a tier text that is no tier grants nothing";
  // An agent without a binding file gets an empty string, not a section with an empty list.
  EXPECT_EQ(sources.mailbox_identity(data, "veska"), "");
}

}  // namespace
}  // namespace quillmere::program
