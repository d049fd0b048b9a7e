// Installs of suggested models from a loopback hub, uninstall with its cascade, and the inventory,
// through the commands the page calls.
#include "model_store/installs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include "app/headless_app_handle.h"
#include "app/worker_pool.h"
#include "crypto/digest.h"
#include "jobs/job_registry.h"
#include "model_catalog/inventory.h"
#include "model_store/commands.h"
#include "model_store_core/download/fetched.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/registry/suggested.h"
#include "providers/assignments.h"
#include "support/command_driver.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;

// Drives the install, cancel, uninstall and inventory commands through the command table, with a
// loopback server as the hub and a temporary data directory as the store. An install command
// returns while its download goes on in a worker, so a test waits for the model to leave the
// in-flight set before it reads the files or the final row. The hub's address comes from
// model_sources.json, and sizes and digests come from pins set in code or in a pins file; both
// must be in place before the install is asked for. Pins and in-flight entries are reached through
// free functions, not through the fixture.
std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

// Whisper Large v3: one file, so one request per install.
constexpr std::string_view kWhisper = "whisper-large-v3-q4_k_m";
// The hub picks its answer by the end of the request target. Neither file name is a suffix of the
// other, since "-turbo" stands before the quantisation, so the order of the handler's checks does
// not matter.
constexpr std::string_view kWhisperFile = "whisper-large-v3-Q4_K_M.gguf";
// Whisper Turbo: its hub answer stalls until the test cancels it.
constexpr std::string_view kTurbo = "whisper-large-v3-turbo-q4_k_m";
constexpr std::string_view kTurboFile = "whisper-large-v3-turbo-Q4_K_M.gguf";

// Built once and returned by reference, so the server's handler and the test compare the same
// 300,004 bytes.
const std::string& whisper_body() {
  static const std::string body = "GGUF" + std::string(300'000, 'w');
  return body;
}

class Installs : public ::testing::Test, protected testing::CommandDriver {
 protected:
  Installs()
      : hub_([](const RecordedRequest& r) {
          if (r.target.ends_with(std::string(kTurboFile))) {
            Reply slow;
            // The first 1,004 bytes (4 + 1,000) go out at once and the rest is due ten minutes
            // later. With 2,004 bytes announced, the download stays open until something stops it.
            slow.pieces = {{std::chrono::milliseconds(0), "GGUF" + std::string(1000, 't')},
                           {std::chrono::minutes(10), std::string(1000, 't')}};
            slow.announced_length = 2004;
            return slow;
          }
          if (r.target.ends_with(std::string(kWhisperFile))) return Reply::file(r, whisper_body());
          return Reply::json(404, "{}");
        }) {
    app::ModuleRegistration registration(table_, "model_store", {33});
    register_commands(table_);
    // With a digest pinned the model's row counts as verified. The pin must match the body
    // exactly, or the install would fail its check.
    EXPECT_TRUE(registry::set_install_pin(kWhisper, kWhisperFile, sha_of(whisper_body()), whisper_body().size()));
    // A size without a digest is enough to install from, but the row then shows verified as false.
    EXPECT_TRUE(registry::set_install_pin(kTurbo, kTurboFile, "", 2004));
    set_hub(hub_.base_url());
  }

  // The file is written anew on each call, so a test can point the installs at another hub midway.
  // The base gets a trailing slash, and the request target still has to begin with a single one.
  void set_hub(const std::string& base) {
    testing::write_file(data_.data() / "user/settings/model_sources.json", json{{"huggingface", base + "/"}}.dump());
  }
  fs::path user_dir(std::string_view id) { return store_dir_in(data_.located(), Lane::User, id); }
  // The ASSERT inside a helper returns from the helper only; the test itself goes on after a
  // timeout.
  void await(std::string_view id) { ASSERT_TRUE(wait_until_not_in_flight(id, std::chrono::minutes(2))) << id; }
  // Asks for the whole inventory each time, so a row is a snapshot of that moment. A model without
  // a row comes back as JSON null.
  json inventory_row(std::string_view id) {
    for (const auto& row : ok("model_store_inventory"))
      if (row["id"] == id) return row;
    return nullptr;
  }

  testing::TempDataDir data_;
  LoopbackHttpServer hub_;
};

TEST_F(Installs, ASuggestedModelInstallsVerifiedAndUninstallsWhole) {
  EXPECT_TRUE(ok("install_user_model", {{"id", kWhisper}}).is_null());
  await(kWhisper);
  EXPECT_EQ(testing::read_file(user_dir(kWhisper) / std::string(kWhisperFile)), whisper_body());
  // One request in all: the file is fetched straight away, with no listing or probe before it.
  ASSERT_EQ(hub_.requests().size(), 1u);
  EXPECT_EQ(hub_.requests()[0].target,
            "/handy-computer/whisper-large-v3-gguf/resolve/main/" + std::string(kWhisperFile));

  json row = inventory_row(kWhisper);
  EXPECT_EQ(row["state"], "ready");
  EXPECT_EQ(row["lane"], "user");
  EXPECT_EQ(row["suggested"], true);
  EXPECT_EQ(row["icon"], "preset:openai");
  EXPECT_EQ(row["verified"], true);
  EXPECT_EQ(row["size_bytes"], whisper_body().size());

  // Installing a model that is ready succeeds without an error, and the request count must stay
  // where it was.
  EXPECT_TRUE(ok("install_user_model", {{"id", kWhisper}}).is_null());
  EXPECT_EQ(hub_.requests().size(), 1u) << "a current model starts nothing";

  EXPECT_TRUE(ok("uninstall_user_model", {{"id", kWhisper}}).is_null());
  EXPECT_FALSE(fs::exists(user_dir(kWhisper)));
  // A suggested model keeps its row after the uninstall and only goes back to absent.
  EXPECT_EQ(inventory_row(kWhisper)["state"], "absent");
}

TEST_F(Installs, UninstallStopsARunningDownloadBeforeTheFolderGoes) {
  EXPECT_TRUE(ok("install_user_model", {{"id", kTurbo}}).is_null());
  // Makes sure that the download has reached the hub, so that the second install below really
  // meets a running one.
  ASSERT_TRUE(hub_.wait_for_requests(1, std::chrono::minutes(1)));
  EXPECT_TRUE(ok("install_user_model", {{"id", kTurbo}}).is_null()) << "a second install while one runs";
  // Bytes that have arrived are kept beside the final name with ".partial" added. Waiting for this
  // file shows that the download is writing into the folder which the uninstall will remove.
  const fs::path partial = user_dir(kTurbo) / (std::string(kTurboFile) + ".partial");
  while (!fs::exists(partial)) std::this_thread::sleep_for(std::chrono::milliseconds(5));

  json row = inventory_row(kTurbo);
  EXPECT_EQ(row["state"], "downloading");
  EXPECT_EQ(row["verified"], false) << "its source gives no digest";

  // The hub would hold the connection for ten minutes, so the uninstall has to cancel the download
  // and wait for its end. Were the folder removed first, the worker could still be writing into
  // it.
  EXPECT_TRUE(ok("uninstall_user_model", {{"id", kTurbo}}).is_null());
  EXPECT_FALSE(in_flight_row(kTurbo)) << "the download ended before the uninstall returned";
  EXPECT_FALSE(fs::exists(user_dir(kTurbo)));
  // Still one request: the second install joined the running download and did not start another.
  EXPECT_EQ(hub_.requests().size(), 1u);
  // With nothing in flight there is nothing to cancel, which the command answers with false, not
  // with an error.
  EXPECT_EQ(ok("model_store_cancel_download", {{"id", kTurbo}}), false);
}

TEST_F(Installs, StoppingTheWorkersEndsAStalledDownload) {
  EXPECT_TRUE(ok("install_user_model", {{"id", kTurbo}}).is_null());
  const fs::path partial = user_dir(kTurbo) / (std::string(kTurboFile) + ".partial");
  while (!fs::exists(partial)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // There is no wait after this call: the in-flight entry must already be gone when it returns.
  download::stop_download_workers();
  EXPECT_FALSE(in_flight_row(kTurbo)) << "its worker has ended";
  // An unfinished download must leave no manifest.
  EXPECT_FALSE(read_manifest(user_dir(kTurbo)));
}

// The exit stops a download, but what arrived stays for the next start to resume from; the user's
// own cancel throws it away.
TEST_F(Installs, AnExitKeepsWhatArrivedAndACancelDoesNot) {
  const fs::path partial = user_dir(kTurbo) / (std::string(kTurboFile) + ".partial");
  auto arrived = [&] {
    // While the file is missing, file_size with an error code returns the largest value and does
    // not throw, so the loop simply goes on until all 1,004 bytes are there.
    std::error_code ec;
    while (fs::file_size(partial, ec) != 1004) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  // The exit stops jobs through their stop signal before it stops the download workers: either
  // way what arrived stays.
  const std::function<void()> exits[] = {
      [] {
        // Cancels through the job's own stop signal and not through the page's cancel command,
        // because that command counts as the user's cancel and deletes the partial file.
        for (const auto& job : jobs::job_registry().list())
          if (job.kind == "model_download" && job.state == jobs::JobState::kRunning) jobs::job_registry().cancel(job.id);
        // Cancelling a job only asks it to stop, so the end has to be waited for before the
        // partial file is read.
        ASSERT_TRUE(wait_until_not_in_flight(kTurbo, std::chrono::minutes(1)));
      },
      [] { download::stop_download_workers(); },
  };
  // Counts the hub's requests over both rounds, one for each install; the install after the loop
  // is therefore the third.
  std::size_t asked = 0;
  for (const auto& exit : exits) {
    // Without this the second round would find the first round's 1,004 bytes, and arrived() would
    // return before anything new had come. In the first round there is no file, and remove just
    // returns false.
    fs::remove(partial);  // each way starts from nothing
    EXPECT_TRUE(ok("install_user_model", {{"id", kTurbo}}).is_null());
    ASSERT_TRUE(hub_.wait_for_requests(++asked, std::chrono::minutes(1)));
    arrived();
    exit();
    EXPECT_FALSE(in_flight_row(kTurbo));
    EXPECT_EQ(testing::read_file(partial), "GGUF" + std::string(1000, 't'));
    // The row reports the same 1,004 bytes that lie on disk, which is what the page offers to
    // resume from.
    EXPECT_EQ(inventory_row(kTurbo)["partial_bytes"], 1004);
  }

  // This install comes after the download workers were stopped, so a stop must not keep later
  // downloads from starting.
  EXPECT_TRUE(ok("install_user_model", {{"id", kTurbo}}).is_null());
  ASSERT_TRUE(hub_.wait_for_requests(3, std::chrono::minutes(1)));
  const auto requests = hub_.requests();
  bool ranged = false;
  // Index 2 is the third request. 1,004 bytes are on disk, numbered 0 to 1003, so the range starts
  // at 1004 and has no end.
  for (const auto& [name, value] : requests[2].headers) ranged = ranged || (name == "range" && value == "bytes=1004-");
  EXPECT_TRUE(ranged) << "the next install goes on from what arrived";
  // True here, as a download was running.
  EXPECT_TRUE(ok("model_store_cancel_download", {{"id", kTurbo}}));
  ASSERT_TRUE(wait_until_not_in_flight(kTurbo, std::chrono::minutes(1)));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(inventory_row(kTurbo)["partial_bytes"].is_null());
  // The user's cancel is kept as the reason in the row, though it leaves nothing to resume.
  EXPECT_TRUE(inventory_row(kTurbo)["error"].get<std::string>().starts_with("Model download cancelled by the user"));
}

TEST_F(Installs, InstallRefusals) {
  struct Case {
    std::string id;
    std::function<void()> arrange;
    std::string error;
  };
  // The order counts: the third case removes the sources file that the fixture wrote, and the
  // fourth writes it again with an address that is not http. The second is a suggested model that
  // has no pin.
  const Case cases[] = {
      {"nope", [] {}, "model_store: unknown user model 'nope'"},
      {"qwen3.5-0.8b-q4_k_m", [] {}, "Model file Qwen3.5-0.8B-Q4_K_M.gguf has neither a pinned size nor a pinned digest"},
      {std::string(kWhisper), [&] { fs::remove(data_.data() / "user/settings/model_sources.json"); },
       "model_store: no address is set for the huggingface source (user/settings/model_sources.json)"},
      {std::string(kWhisper), [&] { set_hub("file:///etc"); },
       "model_store: the address of the huggingface source is not an http or https address"},
  };
  for (const Case& c : cases) {
    c.arrange();
    auto a = call("install_user_model", {{"id", c.id}});
    EXPECT_FALSE(a.ok) << c.id;
    EXPECT_EQ(a.value, c.error) << c.id;
    // A refusal must not leave an in-flight entry behind, or the model would look as if it were
    // still downloading.
    EXPECT_FALSE(in_flight_row(c.id)) << c.id;
  }
  EXPECT_TRUE(hub_.requests().empty());
}

// The pins the program is given as data (user/settings/model_pins.json): a pinned model installs
// verified and its row shows the pinned size; a file that does not read, or that pins a file the
// registry does not have, fails the install in words and applies nothing.
TEST_F(Installs, PinsGivenAsDataInstallAndShowTheirSize) {
  constexpr std::string_view kMini = "minicpm5-1b-q4_k_m";
  constexpr std::string_view kMiniFile = "MiniCPM5-1B-Q4_K_M.gguf";
  const std::string body = "GGUF" + std::string(5000, 'm');
  // The fixture's hub answers 404 for this file, so the test runs its own. The body is declared
  // before the server because the handler holds it by reference.
  LoopbackHttpServer hub([&](const RecordedRequest& r) {
    return r.target.ends_with(std::string(kMiniFile)) ? Reply::file(r, body) : Reply::json(404, "{}");
  });
  set_hub(hub.base_url());
  const fs::path pins = data_.data() / "user/settings/model_pins.json";
  // A suggested model without a pin shows 0 as its size, not null.
  EXPECT_EQ(inventory_row(kMini)["size_bytes"], 0) << "nothing pinned yet";

  // From text that does not parse, through a file name the registry lacks, to a size that is a
  // string. Only the start of each message is compared, since the JSON error goes on after the
  // colon with words of its own.
  const std::pair<std::string, std::string> refused[] = {
      {"{", "model_store: " + pins.string() + " is not JSON: "},
      {json{{kMini, {{"other.gguf", {{"size", 1}}}}}}.dump(),
       "model_store: " + pins.string() + " pins an unknown model file: minicpm5-1b-q4_k_m/other.gguf"},
      {json{{kMini, {{kMiniFile, {{"size", "big"}}}}}}.dump(),
       "model_store: " + pins.string() + " has a malformed pin for minicpm5-1b-q4_k_m/MiniCPM5-1B-Q4_K_M.gguf"},
  };
  for (const auto& [text, error] : refused) {
    // The pins file is replaced between two calls in the same process, so each install has to read
    // it afresh.
    testing::write_file(pins, text);
    auto a = call("install_user_model", {{"id", kMini}});
    EXPECT_FALSE(a.ok) << text;
    EXPECT_TRUE(a.value.get<std::string>().starts_with(error)) << a.value.dump();
    EXPECT_FALSE(in_flight_row(kMini));
  }
  // All three were refused before the hub was asked for anything.
  EXPECT_TRUE(hub.requests().empty());

  testing::write_file(pins, json{{kMini, {{kMiniFile, {{"sha256", sha_of(body)}, {"size", body.size()}}}}}}.dump());
  // The inventory takes the pins from the file as well: the row shows 5,004 bytes and verified
  // before any install has succeeded.
  json row = inventory_row(kMini);
  EXPECT_EQ(row["size_bytes"], body.size());
  EXPECT_EQ(row["verified"], true);
  EXPECT_TRUE(ok("install_user_model", {{"id", kMini}}).is_null());
  await(kMini);
  EXPECT_EQ(testing::read_file(user_dir(kMini) / std::string(kMiniFile)), body);
  EXPECT_EQ(inventory_row(kMini)["state"], "ready");
}

// What the page reads after an install ended: why it failed (kept until the next install of the
// model), and what a cut download left to resume from, which the next install resumes with a Range
// request instead of starting from zero.
TEST_F(Installs, AFailedOrCutDownloadSaysWhyAndWhatIsLeftToResume) {
  constexpr std::string_view kLfm = "lfm3-1.7b-q4_k_m";
  constexpr std::string_view kLfmFile = "LFM3-1.7B-Q4_K_M.gguf";
  const std::string body = "GGUF" + std::string(40'000, 'l');
  // Atomic because the server's handler reads it while the test changes it.
  std::atomic<bool> cut{true};
  LoopbackHttpServer hub([&](const RecordedRequest& r) {
    if (!r.target.ends_with(std::string(kLfmFile))) return Reply::json(404, "{}");
    if (cut.load()) {
      Reply half;
      // Sends 10,000 of the 40,004 announced bytes and then closes the connection, so the client
      // can tell that the body is incomplete.
      half.pieces = {{std::chrono::milliseconds(0), body.substr(0, 10'000)}};
      half.announced_length = body.size();
      half.fault = Reply::Fault::kCloseMidBody;
      return half;
    }
    return Reply::file(r, body);
  });
  set_hub(hub.base_url());

  // The digest has the right length but belongs to no such body, while the size is right. The
  // download therefore completes and fails only at the digest check.
  ASSERT_TRUE(registry::set_install_pin(kLfm, kLfmFile, std::string(64, 'b'), body.size()));
  cut = false;
  EXPECT_TRUE(ok("install_user_model", {{"id", kLfm}}).is_null());
  await(kLfm);
  json row = inventory_row(kLfm);
  EXPECT_EQ(row["state"], "absent");
  EXPECT_TRUE(row["error"].get<std::string>().find("failed its SHA-256 check") != std::string::npos) << row.dump();
  EXPECT_TRUE(row["partial_bytes"].is_null()) << "a file that failed its check is not kept";

  // Pinning the same file again replaces the wrong digest, so the failures that follow can come
  // only from the cut connection.
  ASSERT_TRUE(registry::set_install_pin(kLfm, kLfmFile, sha_of(body), body.size()));
  cut = true;
  EXPECT_TRUE(ok("install_user_model", {{"id", kLfm}}).is_null());
  await(kLfm);
  row = inventory_row(kLfm);
  EXPECT_EQ(row["state"], "absent");
  EXPECT_TRUE(row["error"].get<std::string>().starts_with("Model download interrupted")) << row.dump();
  // Unlike a file that failed its check, one that was merely cut short is kept: its bytes may be
  // good, and the digest is checked when the rest has come.
  EXPECT_EQ(row["partial_bytes"], 10'000);

  cut = false;
  const auto asked = hub.requests().size();
  EXPECT_TRUE(ok("install_user_model", {{"id", kLfm}}).is_null());
  // Holds whether the new download is still running or has already ended, because it succeeds and
  // leaves no error either way.
  EXPECT_TRUE(inventory_row(kLfm)["error"].is_null()) << "a new install clears the old failure";
  await(kLfm);
  // The resume is one request more, not a retry of the whole file followed by another.
  ASSERT_EQ(hub.requests().size(), asked + 1);
  std::string range;
  const auto requests = hub.requests();
  for (const auto& [name, value] : requests.back().headers)
    if (name == "range") range = value;
  // The last request asks from byte 10,000 on, right after the bytes 0 to 9,999 that were kept.
  EXPECT_EQ(range, "bytes=10000-");
  row = inventory_row(kLfm);
  EXPECT_EQ(row["state"], "ready");
  EXPECT_TRUE(row["error"].is_null());
  EXPECT_TRUE(row["partial_bytes"].is_null());
  // The kept part and the resumed part together give the original bytes, with nothing doubled or
  // missing at the seam.
  EXPECT_EQ(testing::read_file(user_dir(kLfm) / std::string(kLfmFile)), body);
}

TEST_F(Installs, UninstallRefusalsAndHostileFolders) {
  struct Case {
    std::string id;
    std::string error;
  };
  // Ids that could leave the lane folder or name a hidden one are refused as invalid, system
  // models as not removable, and a well-formed id without a folder as unknown.
  for (const Case& c : {Case{"", "model_store: invalid user model id"}, Case{"../x", "model_store: invalid user model id"},
                        Case{".m", "model_store: invalid user model id"},
                        Case{"injection-defender", "model_store: a system model is not uninstallable"},
                        Case{"multilingual-e5-small", "model_store: a system model is not uninstallable"},
                        Case{"ghost", "model_store: no user model 'ghost'"}}) {
    auto a = call("uninstall_user_model", {{"id", c.id}});
    EXPECT_FALSE(a.ok) << c.id;
    EXPECT_EQ(a.value, c.error) << c.id;
  }
  // A link at the lane folder, the models folder or the model folder must not lead the removal
  // out of the store.
  const fs::path outside = data_.root() / "precious";
  // Each link makes models/user/m resolve to another place: linked at "models" it is
  // precious/user/m, at "models/user" it is precious/m, and at "models/user/m" it is precious
  // itself. A "keep" file lies in each of the three.
  for (const std::string planted : {"models", "models/user", "models/user/m"}) {
    // remove_all deletes a link and not what it points to, so clearing the last round's link does
    // not reach into the outside folder.
    fs::remove_all(data_.data() / "models");
    fs::remove_all(outside);
    fs::create_directories(outside / "user" / "m");
    fs::create_directories(outside / "m");
    testing::write_file(outside / "user" / "m" / "keep", "x");
    testing::write_file(outside / "m" / "keep", "x");
    testing::write_file(outside / "keep", "x");
    // Creates only the folders above the link, as the link's own name must still be free.
    fs::create_directories((data_.data() / planted).parent_path());
    fs::create_directory_symlink(outside, data_.data() / planted);
    auto a = call("uninstall_user_model", {{"id", "m"}});
    EXPECT_FALSE(a.ok) << planted;
    EXPECT_TRUE(fs::exists(outside / "user" / "m" / "keep")) << planted;
    EXPECT_TRUE(fs::exists(outside / "m" / "keep")) << planted;
    EXPECT_TRUE(fs::exists(outside / "keep")) << planted;
  }
}

TEST_F(Installs, UninstallCascadeIntoAgentsAndTheLibrary) {
  using providers::AgentModelAssignment;
  // The fields besides provider and model are fixed, so whole assignments can be compared for
  // equality below.
  auto assign = [](std::string provider, std::string model) {
    return AgentModelAssignment{"agent", std::move(provider), std::move(model), "1", "user"};
  };
  const layout::DataDir d = data_.located();
  // The same model name under another provider, and another model under the same provider, show
  // that the cascade matches on both together.
  ASSERT_TRUE(providers::save_agent_model_assignments(d, "alpha", {assign("local", "m"), assign("openai", "m"),
                                                                    assign("local", "n")}));
  ASSERT_TRUE(providers::save_agent_default_model(d, "alpha", providers::DefaultModelRef{"local", "m"}));
  ASSERT_TRUE(providers::save_agent_model_assignments(d, "beta", {assign("openai", "x")}));
  ASSERT_TRUE(providers::save_agent_default_model(d, "beta", providers::DefaultModelRef{"local", "m"}));
  // An agent folder without any saved assignments must not make the uninstall fail.
  fs::create_directories(d / "agents" / "gamma");  // no PERMISSIONS at all

  model_catalog::UserModelInventory library;
  library.models = {{"1", "local", "m", "chat", "local", "t", {}},
                    {"2", "local", "n", "chat", "local", "t", {}},
                    {"3", "openai", "m", "chat", "manual", "t", {}}};
  ASSERT_TRUE(model_catalog::save_user_models(d, library));
  fs::create_directories(user_dir("m"));
  // A folder with a model file but no manifest is enough for the uninstall to accept the id.
  testing::write_file(user_dir("m") / "w.gguf", "GGUF");

  EXPECT_TRUE(ok("uninstall_user_model", {{"id", "m"}}).is_null());
  auto alpha = providers::load_agent_model_assignments(d, "alpha");
  ASSERT_TRUE(alpha);
  // Only local/m is gone, and the other two keep their order.
  EXPECT_EQ(*alpha, (providers::AssignmentList{assign("openai", "m"), assign("local", "n")}));
  // Alpha's default named the removed model, and with it the whole default file goes.
  EXPECT_FALSE(fs::exists(providers::agent_default_model_path(d, "alpha")));
  EXPECT_EQ(*providers::load_agent_default_model(d, "beta"), (providers::DefaultModelRef{"local", "m"}))
      << "no assignment of the model, so its default stays";
  auto rows = model_catalog::load_user_models(d).models;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].model_id, "n");
  EXPECT_EQ(rows[1].provider_id, "openai");

  // A library without the model is not rewritten.
  const std::string before = testing::read_file(model_catalog::user_models_path(d));
  // An empty folder makes "other" a model that can be uninstalled, though neither the agents nor
  // the library mention it.
  fs::create_directories(user_dir("other"));
  EXPECT_TRUE(ok("uninstall_user_model", {{"id", "other"}}).is_null());
  EXPECT_EQ(testing::read_file(model_catalog::user_models_path(d)), before);
}

// The commands that wait (the GPU driver's query, a download's end, removing a model's files)
// answer from the async runtime: with its one worker busy, the dispatch returns unanswered and the
// answer comes once the worker is free.
TEST_F(Installs, CommandsThatWaitLeaveTheDeliveringThreadFree) {
  fs::create_directories(user_dir("gone"));
  const std::pair<std::string, json> calls[] = {
      {"uninstall_user_model", {{"id", "gone"}}},
      {"model_store_host_verdicts", json::object()},
      {"model_store_host_verdict", {{"modelId", "qwen3.5-4b-q4_k_m"}}},
  };
  for (const auto& [name, args] : calls) {
    app::WorkerPool runtime("installs-test", 1);
    // Declared after the pool, so it is destroyed first if an assertion ends the test early. A
    // promise that goes without a value makes its future ready, which frees the blocked worker.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Takes up the pool's one worker, so whatever the command posts has to queue behind this.
    ASSERT_TRUE(runtime.post([released] { released.wait(); }));
    std::promise<app::CommandAnswer> answered;
    auto answer = answered.get_future();
    app::CommandCall c;
    c.name = name;
    c.payload = args.dump();
    c.webview_label = "main";
    c.respond = [&](app::CommandAnswer a) { answered.set_value(std::move(a)); };
    ASSERT_TRUE(table_.dispatch(std::move(c), app::CommandContext{handle_, nullptr, &runtime})) << name;
    // Waiting for zero time is enough and does not depend on speed: the worker is still blocked,
    // so an answer that is already there can only have come from the dispatch itself.
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << name << " answered inline";
    release.set_value();
    auto a = answer.get();
    EXPECT_TRUE(a.ok) << name << ": " << a.value.dump();
  }
  // The queued uninstall did its work and did not merely answer.
  EXPECT_FALSE(fs::exists(user_dir("gone")));
}

// Adds nothing to the fixture; it gives the inventory tests a group name of their own.
class Inventory : public Installs {};

TEST_F(Inventory, AFreshDataDirectoryListsTheSystemRowsThenEverySuggestion) {
  json all = ok("model_store_inventory");
  // Two system models and twenty suggestions.
  ASSERT_EQ(all.size(), 22u);
  EXPECT_EQ(all[0]["id"], "injection-defender");
  EXPECT_EQ(all[0]["provenance"], "bundle");
  EXPECT_EQ(all[0]["icon"], "preset:stackone");
  EXPECT_EQ(all[1]["id"], "multilingual-e5-small");
  EXPECT_EQ(all[1]["lane"], "system");
  // The suggestions follow in the registry's order, shifted by the two system rows before them.
  for (std::size_t i = 0; i < 20; ++i) {
    const json& row = all[i + 2];
    EXPECT_EQ(row["id"], registry::suggested_models()[i].id);
    EXPECT_EQ(row["lane"], "user");
    EXPECT_EQ(row["provenance"], "fetched");
    EXPECT_EQ(row["state"], "absent");
    EXPECT_TRUE(row["progress"].is_null());
    EXPECT_EQ(row["params"], json::object());
    EXPECT_EQ(row["suggested"], true);
  }
  // Every row carries the same 23 keys whatever its lane or state, so a value that does not apply
  // is present as null or empty.
  for (const json& row : all) EXPECT_EQ(row.size(), 23u) << row["id"];
  EXPECT_EQ(all[2 + 10]["voice_options"]["languages"], (json{"en"}));
  EXPECT_EQ(all[2 + 9]["context_length"], 16384);
}

TEST_F(Inventory, FolderRowsInFlightRowsAndWhatIsSkipped) {
  // Takes the folder's name apart from the manifest's id, so that the two can be made to disagree.
  auto manifest = [&](const std::string& folder, json j) {
    fs::create_directories(user_dir(folder));
    testing::write_file(user_dir(folder) / "store-manifest.json", j.dump());
  };
  // The manifest names another id than its folder, so the inventory lists neither "foo" nor "bar".
  manifest("foo", {{"id", "bar"}, {"version", 1}, {"provisioned_at", 1}});
  manifest("mine", {{"id", "mine"}, {"version", 1}, {"provisioned_at", 1}, {"model_type", "chat"},
                    {"icon", "/x/icon.png"}, {"params", {{"k", 1}}}});
  // A suggested model that is also on disk. Its manifest's icon is passed over for the
  // suggestion's own, but its params are taken.
  manifest("qwen3.5-2b-q4_k_m", {{"id", "qwen3.5-2b-q4_k_m"}, {"version", 1}, {"provisioned_at", 1},
                                 {"icon", "/other.png"}, {"params", {{"context_window", 4096}}}});
  // The in-flight entries are made by hand, so the rows can be checked with fixed values and
  // without a download.
  ASSERT_TRUE(begin_in_flight("minicpm5-1b-q4_k_m"));
  note_in_flight_spec("minicpm5-1b-q4_k_m", "chat", 77, false);
  update_in_flight_progress("minicpm5-1b-q4_k_m", 42);
  ASSERT_TRUE(begin_in_flight("injection-defender"));

  json all = ok("model_store_inventory");
  // The entries end before the first expectation, because the table outlives the fixture and a
  // failed ASSERT would leave them for later tests.
  end_in_flight("minicpm5-1b-q4_k_m");
  end_in_flight("injection-defender");

  auto count = [&](std::string_view id) {
    return std::count_if(all.begin(), all.end(), [&](const json& r) { return r["id"] == id; });
  };
  EXPECT_EQ(count("bar"), 0);
  EXPECT_EQ(count("foo"), 0);
  EXPECT_EQ(count("injection-defender"), 1) << "a system model in flight gives no user row";
  // For a system model the in-flight state reads "provisioning", where a user model's reads
  // "downloading".
  EXPECT_EQ(all[0]["state"], "provisioning");
  ASSERT_EQ(count("qwen3.5-2b-q4_k_m"), 1);
  ASSERT_EQ(count("minicpm5-1b-q4_k_m"), 1);
  // The 22 rows of a fresh directory and "mine". The other models here are merged into rows that
  // were there already.
  EXPECT_EQ(all.size(), 23u);
  for (const json& row : all) {
    if (row["id"] == "mine") {
      EXPECT_EQ(row["suggested"], false);
      EXPECT_EQ(row["icon"], "/x/icon.png");
      EXPECT_TRUE(row["display_name"].is_null());
      EXPECT_EQ(row["capabilities"], json::array());
      EXPECT_EQ(row["params"], (json{{"k", 1}}));
    }
    if (row["id"] == "qwen3.5-2b-q4_k_m") {
      EXPECT_EQ(row["state"], "ready");
      EXPECT_EQ(row["icon"], "preset:qwen");
      EXPECT_EQ(row["params"], (json{{"context_window", 4096}}));
    }
    if (row["id"] == "minicpm5-1b-q4_k_m") {
      EXPECT_EQ(row["state"], "downloading");
      EXPECT_EQ(row["progress"], 42);
      // The size comes from the in-flight entry, while the display name still comes from the
      // suggestion.
      EXPECT_EQ(row["size_bytes"], 77);
      EXPECT_EQ(row["display_name"], "MiniCPM 5 1B");
    }
  }
}

}  // namespace
}  // namespace quillmere::model_store
