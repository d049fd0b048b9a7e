#include "local_runtime/sd_server.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "local_runtime/sd_fixture.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::read_file;
using testing::write_file;

// Needs only a temporary data folder, with no pin and no server, because resolve_image_spec_in
// takes the located home as an argument.
class ImageSpecTest : public ::testing::Test {
 protected:
  // Stores the manifest text as given, so a test can write a malformed one. It creates no slot
  // files; a test that wants the model to resolve has to write them itself.
  fs::path model(const std::string& lane, const std::string& id, const std::string& manifest) {
    auto dir = home_.data() / "models" / lane / id;
    fs::create_directories(dir);
    write_file(dir / "store-manifest.json", manifest);
    return dir;
  }
  testing::TempDataDir home_;
};

TEST_F(ImageSpecTest, SlotsBecomeTheCommandLineInSlotOrder) {
  // The manifest lists the slots out of order, yet the arguments come out sorted by slot name:
  // clip_l, diffusion_model, taesd, vae. The flag is looked up and not simply derived from the
  // name: clip_l keeps its underscore, diffusion_model becomes --diffusion-model, and taesd
  // becomes --tae.
  auto dir = model("user", "pix", R"({"model_type":"image","params":{"sd_slots":{"vae":"v.st","diffusion_model":"d.gguf","clip_l":"c.st","taesd":"t.st"}}})");
  // The files have to exist, since the resolver refuses a slot that names a missing one.
  for (auto name : {"v.st", "d.gguf", "c.st", "t.st"}) write_file(dir / name, "x");
  auto image = resolve_image_spec_in(home_.located(), "pix");
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->folder, dir);
  auto args = sd_server_args(*image, 4321);
  ASSERT_TRUE(args.has_value()) << args.error();
  EXPECT_EQ(*args, (std::vector<std::string>{"--listen-ip", "127.0.0.1", "--listen-port", "4321", "--offload-to-cpu",
                                             "--clip_l", (dir / "c.st").string(), "--diffusion-model",
                                             (dir / "d.gguf").string(), "--tae", (dir / "t.st").string(), "--vae",
                                             (dir / "v.st").string()}));
}

TEST_F(ImageSpecTest, TheUserFolderWinsAndABrokenManifestFallsBackToTheSystemOne) {
  // Both lanes hold a complete model with the same id, so the folder that comes back tells which
  // lane was chosen.
  auto user = model("user", "pix", R"({"model_type":"t2i","params":{"sd_slots":{"model":"u.gguf"}}})");
  write_file(user / "u.gguf", "x");
  auto system = model("system", "pix", R"({"model_type":"i2i","params":{"sd_slots":{"model":"s.gguf"}}})");
  write_file(system / "s.gguf", "x");
  EXPECT_EQ(resolve_image_spec_in(home_.located(), "pix")->folder, user);
  // Only the manifest is spoiled and u.gguf stays in place. An unreadable user manifest is passed
  // over for the system model instead of ending in an error.
  write_file(user / "store-manifest.json", "{not json");
  EXPECT_EQ(resolve_image_spec_in(home_.located(), "pix")->folder, system);
}

TEST_F(ImageSpecTest, RefusesWhatIsNoWellFormedImageModel) {
  struct Case {
    std::string id, manifest;
    std::vector<std::string> files;
    std::string error;
  };
  // Each row is meant to fail for one reason: 'chat' and 'untyped', for example, have a valid slot
  // and its file, so only the type can be refused. The name a..b is refused although it has no
  // separator, because two dots in a row are enough. In the backslash row the JSON escape stands
  // for a single backslash.
  const std::vector<Case> cases = {
      {"..", "", {}, "local_runtime: invalid model id"},
      {".hidden", "", {}, "local_runtime: invalid model id"},
      {"absent", "", {}, "local_runtime: image model 'absent' is not installed"},
      {"chat", R"({"model_type":"chat","params":{"sd_slots":{"model":"m"}}})", {"m"},
       R"(local_runtime: 'chat' is not an image model (the sd lane serves ["t2i", "i2i", "image"]))"},
      {"untyped", R"({"params":{"sd_slots":{"model":"m"}}})", {"m"},
       R"(local_runtime: 'untyped' is not an image model (the sd lane serves ["t2i", "i2i", "image"]))"},
      {"noslots", R"({"model_type":"t2i","params":{}})", {},
       "local_runtime: image model 'noslots' carries no params.sd_slots map (the stack declaration)"},
      {"empty", R"({"model_type":"t2i","params":{"sd_slots":{}}})", {},
       "local_runtime: image model 'empty' carries an EMPTY sd_slots map"},
      {"number", R"({"model_type":"t2i","params":{"sd_slots":{"model":7}}})", {},
       "local_runtime: image model 'number' sd slot 'model' is not a string"},
      {"dots", R"({"model_type":"t2i","params":{"sd_slots":{"model":"a..b"}}})", {},
       "local_runtime: model 'dots' carries an unsafe sd_slots['model'] file name"},
      {"slash", R"({"model_type":"t2i","params":{"sd_slots":{"model":"../../etc/passwd"}}})", {},
       "local_runtime: model 'slash' carries an unsafe sd_slots['model'] file name"},
      {"backslash", R"({"model_type":"t2i","params":{"sd_slots":{"model":"a\\b"}}})", {},
       "local_runtime: model 'backslash' carries an unsafe sd_slots['model'] file name"},
      {"leading", R"({"model_type":"t2i","params":{"sd_slots":{"model":".m"}}})", {},
       "local_runtime: model 'leading' carries an unsafe sd_slots['model'] file name"},
      {"blank", R"({"model_type":"t2i","params":{"sd_slots":{"model":""}}})", {},
       "local_runtime: model 'blank' carries an unsafe sd_slots['model'] file name"},
      {"missing", R"({"model_type":"t2i","params":{"sd_slots":{"model":"gone.gguf"}}})", {},
       "local_runtime: model 'missing' sd slot 'model' names a missing file 'gone.gguf'"},
      // The first failing slot in byte order decides.
      {"order", R"({"model_type":"t2i","params":{"sd_slots":{"vae":"none","clip_l":"none"}}})", {},
       "local_runtime: model 'order' sd slot 'clip_l' names a missing file 'none'"},
  };
  for (const auto& c : cases) {
    // Rows without a manifest get no folder. For '..' this also keeps model() from writing its
    // manifest outside the lane's folder.
    if (!c.manifest.empty()) {
      auto dir = model("user", c.id, c.manifest);
      for (const auto& f : c.files) write_file(dir / f, "x");
    }
    auto image = resolve_image_spec_in(home_.located(), c.id);
    ASSERT_FALSE(image.has_value()) << c.id;
    EXPECT_EQ(image.error(), c.error) << c.id;
  }
  // A folder where the file should be counts as missing.
  auto dir = model("user", "folder", R"({"model_type":"t2i","params":{"sd_slots":{"model":"sub"}}})");
  fs::create_directory(dir / "sub");
  EXPECT_EQ(resolve_image_spec_in(home_.located(), "folder").error(),
            "local_runtime: model 'folder' sd slot 'model' names a missing file 'sub'");
}

TEST(SdStatusTest, ReadsTheStateOfAStatusBody) {
  // A state that is missing or no string reads as an empty string, which is a success that simply
  // isn't "ready"; only a body that is no JSON gives an error.
  EXPECT_EQ(parse_status_state(R"({"state":"ready"})"), "ready");
  EXPECT_EQ(parse_status_state(R"({"state":3})"), "");
  EXPECT_EQ(parse_status_state(R"({})"), "");
  auto bad = parse_status_state("<html>");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("local_runtime: sd status response invalid: ")) << bad.error();
  // Slot names are matched by case: 'model' is a known slot, 'Model' is not.
  EXPECT_EQ(slot_flag("Model").error(),
            "local_runtime: unknown sd slot 'Model' (the manifest's sd_slots must use sd-server's recipe slot ids)");
}

using ImageServersTest = testing::SdServerFixture;

TEST_F(ImageServersTest, ProvisionsTheRuntimeStartsOnceAndHandsBackTheWarmPort) {
  auto dir = image_model("pix");
  auto port = servers_.ensure_image_server("pix");
  ASSERT_TRUE(port.has_value()) << port.error();
  auto seen = events();
  // At least three, not exactly: the runtime's download and unpacking may report further states
  // between the first event and the last two.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), "pix starting");
  EXPECT_EQ(seen[seen.size() - 2], "sd-server ready");  // after its download and unpacking
  EXPECT_EQ(seen.back(), "pix ready port");
  // Asks the server itself over the returned port, so the result does not rest on the reported
  // events alone.
  EXPECT_TRUE(sd_model_ready(*port));
  const fs::path log = runtime_dir_in(home_.located(), pin_) / "logs" / "sd-pix.log";
  EXPECT_TRUE(fs::exists(log));
  auto argv = json::parse(read_file(dir / "weights.gguf.argv"));
  EXPECT_EQ(argv, json({"--listen-ip", "127.0.0.1", "--listen-port", std::to_string(*port), "--offload-to-cpu", "--model",
                        (dir / "weights.gguf").string()}));

  // The pid is kept because an equal port alone would not prove that the process was left running.
  const auto pid = servers_.server_pid("pix");
  EXPECT_EQ(servers_.ensure_image_server("pix"), *port);
  EXPECT_EQ(events().size(), seen.size());
  EXPECT_EQ(servers_.server_pid("pix"), pid);

  servers_.stop_image_server("pix");
  EXPECT_EQ(events().back(), "pix absent");
  EXPECT_FALSE(servers_.server_alive("pix"));
  // Signal 0 delivers nothing and only asks whether the pid exists. A process that has ended but
  // not been waited for would still be found, so a nonzero result means the stop has also
  // collected it.
  EXPECT_NE(::kill(*pid, 0), 0);
  servers_.stop_image_server("pix");  // nothing registered: nothing reported
  // The one extra event is the "pix absent" of the first stop.
  EXPECT_EQ(events().size(), seen.size() + 1);
}

TEST_F(ImageServersTest, ConcurrentCallersShareOneServer) {
  // The delay before the server is ready gives the other callers time to arrive while the start is
  // still under way.
  image_model("pix", {{"ready_after", 4}});
  // Filled with a failure beforehand, so a slot that no thread wrote would show up as "not run".
  // Each thread writes only its own element, so no lock is needed.
  std::vector<Result<std::uint16_t>> ports(3, fail("not run"));
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) callers.emplace_back([&, i] { ports[i] = servers_.ensure_image_server("pix"); });
  for (auto& t : callers) t.join();
  for (const auto& p : ports) {
    ASSERT_TRUE(p.has_value()) << p.error();
    EXPECT_EQ(*p, *ports[0]);
  }
  auto seen = events();
  // Equal ports could also come from one start after another; a single "starting" event rules that
  // out.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "pix starting"), 1);
}

TEST_F(ImageServersTest, AServerThatStopsReportingReadyIsReapedAndReplaced) {
  auto dir = image_model("pix");
  auto first = servers_.ensure_image_server("pix");
  ASSERT_TRUE(first.has_value()) << first.error();
  // Copied out now, because the registry will hold the replacement's pid after the next call.
  const auto old_pid = *servers_.server_pid("pix");
  write_file(dir / "weights.gguf.unready", "");
  // The new server reads the same flag: lift it once the old one has been found out.
  std::thread lift([&] {
    while (::kill(old_pid, 0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    fs::remove(dir / "weights.gguf.unready");
  });
  auto second = servers_.ensure_image_server("pix");
  lift.join();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_NE(servers_.server_pid("pix"), old_pid);
  EXPECT_NE(::kill(old_pid, 0), 0);
}

TEST_F(ImageServersTest, StartUpFailuresAreReportedInWordsAndLeaveNothingRunning) {
  image_model("quits", {{"exit_at_start", true}});
  auto quits = servers_.ensure_image_server("quits");
  ASSERT_FALSE(quits.has_value());
  EXPECT_EQ(quits.error(), "the image runtime exited during startup (see the runtime log)");
  // A failed start also ends with "absent", so whoever follows the events is not left with a model
  // that seems to be starting.
  EXPECT_EQ(events().back(), "quits absent");

  image_model("slow", {{"ready_after", 1000000}});
  auto slow = servers_.ensure_image_server("slow", std::chrono::milliseconds(800));
  ASSERT_FALSE(slow.has_value());
  EXPECT_EQ(slow.error(), "timed out waiting for the image runtime to load the model");
  EXPECT_EQ(events().back(), "slow absent");
  EXPECT_FALSE(servers_.server_pid("slow"));

  // A slot outside the table: refused before any process, the claim released for the next call.
  auto dir = image_model("odd");
  // Replaces the manifest image_model wrote. The slot still names a file that exists, so the model
  // resolves and the refusal comes from the lookup of the slot's flag.
  write_file(dir / "store-manifest.json", R"({"model_type":"t2i","params":{"sd_slots":{"Model":"weights.gguf"}}})");
  // The second attempt matters: a claim left behind by the first would make it wait for a start
  // that nobody is carrying out, instead of giving the same answer again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto odd = servers_.ensure_image_server("odd", std::chrono::milliseconds(800));
    ASSERT_FALSE(odd.has_value());
    EXPECT_TRUE(odd.error().starts_with("local_runtime: unknown sd slot 'Model'")) << odd.error();
  }
  EXPECT_FALSE(fs::exists(dir / "weights.gguf.argv"));

  // An image runtime without a pinned digest is never installed.
  testing::ScopedPin unset(PinId::kSdServer, builtin_pin(PinId::kSdServer));
  image_model("pix");
  // The starts above have already installed the runtime in this data folder. With the pin unset
  // the call is refused all the same, so an earlier installation does not stand in for a pinned
  // digest.
  auto refused = servers_.ensure_image_server("pix");
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("local_runtime: the sd-server runtime pin 5dcfa79 (cpu) is not set")) << refused.error();
  // The last event names the runtime and not the model, since it is the runtime that could not be
  // provided.
  EXPECT_EQ(events().back(), "sd-server absent");
}

TEST_F(ImageServersTest, ExitEndsEveryServer) {
  image_model("a");
  image_model("b");
  ASSERT_TRUE(servers_.ensure_image_server("a").has_value());
  ASSERT_TRUE(servers_.ensure_image_server("b").has_value());
  // Read before the servers are ended, because afterwards the registry no longer knows the pids.
  const pid_t a = *servers_.server_pid("a"), b = *servers_.server_pid("b");
  const auto before = events().size();
  // The fixture's destructor calls this once more, so it has to cope with a registry that is
  // already empty.
  servers_.kill_all_at_exit();
  EXPECT_NE(::kill(a, 0), 0);
  EXPECT_NE(::kill(b, 0), 0);
  EXPECT_FALSE(servers_.server_pid("a"));
  EXPECT_EQ(events().size(), before);  // no events at exit
}

}  // namespace
}  // namespace quillmere::local_runtime
