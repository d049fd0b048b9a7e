// The verified download of a fetched model against a loopback file server that speaks ranges,
// the fetcher and file digest beneath it, the in-flight registry with its cancel, and the status
// events the page gets.
#include "model_store_core/download/verified_download.h"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "app/headless_app_handle.h"
#include "crypto/digest.h"
#include "model_store_core/download/fetch.h"
#include "model_store_core/in_flight.h"
#include "model_store_core/status.h"
#include "model_store_core/store_layout.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace quillmere::model_store {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::LoopbackHttpServer;
using testing::RecordedRequest;
using testing::Reply;

// Gives the lower-case hex form in which the specs carry their pinned digests.
std::string sha_of(std::string_view bytes) { return crypto::hex_lower(crypto::sha256(bytes)); }

// The body starts with the four letters a ".gguf" file must have. The rest depends on position,
// repeating every 26 bytes, so bytes resumed at a wrong offset would normally show: index 250000
// holds 'k', while a restart from the beginning would put 'G' there.
std::string gguf_body(std::size_t n) {
  std::string s = "GGUF";
  while (s.size() < n) s.push_back(static_cast<char>('a' + s.size() % 26));
  return s;
}

// The status events of every test go to one handle: the store keeps the first it is given.
std::shared_ptr<app::HeadlessAppHandle> events() {
  // The static runs its initializer once, so the handle is created and handed to the store on the
  // first call and shared by all later ones.
  static auto handle = [] {
    auto h = std::make_shared<app::HeadlessAppHandle>();
    note_app_handle(h);
    return h;
  }();
  return handle;
}

// The shared handle keeps the events of every test, so a caller notes the record count first and
// passes it as from; the id then filters out other models.
std::vector<json> statuses_of(const std::string& id, std::size_t from) {
  std::vector<json> out;
  auto records = events()->records();
  for (std::size_t i = from; i < records.size(); ++i)
    if (records[i].event == "model-store-status" && records[i].payload["id"] == id) out.push_back(records[i].payload);
  return out;
}

// A file server for a model's files, each answered as a static server would (ranges included),
// with faults a test arms per path.
class ModelFiles {
 public:
  // Requests go through answer(), which consults the files and the armed faults under the mutex,
  // since tests change both while the server is running.
  ModelFiles()
      : server_([this](const RecordedRequest& r) { return answer(r); }) {}

  void put(const std::string& path, std::string bytes) {
    std::lock_guard lock(mutex_);
    files_[path] = std::move(bytes);
  }
  // The next answer for `path` is `reply` (once).
  void once(const std::string& path, std::function<Reply(const RecordedRequest&, const std::string&)> reply) {
    std::lock_guard lock(mutex_);
    // There is one slot per path, so arming a path again replaces a reply that was not used yet.
    once_[path] = std::move(reply);
  }
  // Ends in a slash because a file's remote name is appended to it; answer() strips the same
  // "/repo/" again.
  std::string base() const { return server_.base_url() + "/repo/"; }
  LoopbackHttpServer& server() { return server_; }
  std::size_t requests_for(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : server_.requests())
      if (r.target == "/repo/" + path) ++n;
    return n;
  }

 private:
  Reply answer(const RecordedRequest& r) {
    std::lock_guard lock(mutex_);
    const std::string path = r.target.substr(std::string("/repo/").size());
    // The file is looked up before the fault, so an armed reply for a path that was never put
    // still gives a 404.
    auto file = files_.find(path);
    if (file == files_.end()) return Reply::json(404, R"({"error":"not found"})");
    if (auto special = once_.find(path); special != once_.end()) {
      // Moved out before the erase, which destroys the stored function. With the entry gone, the
      // next request for this path gets the ordinary answer, which is what lets a retry succeed.
      auto reply = std::move(special->second);
      once_.erase(special);
      return reply(r, file->second);
    }
    // Passes the request along so that a Range header is honoured.
    return Reply::file(r, file->second);
  }

  std::mutex mutex_;
  std::map<std::string, std::string> files_;
  std::map<std::string, std::function<Reply(const RecordedRequest&, const std::string&)>> once_;
  // Declared last so that the mutex and both maps exist before the first request and outlive the
  // server.
  LoopbackHttpServer server_;
};

class VerifiedDownload : public ::testing::Test {
 protected:
  // Registers the shared handle before any download runs, since the store keeps the first one it
  // gets.
  VerifiedDownload() { events(); }

  // Serves each file and builds its pins from the same bytes, so an untouched spec always
  // verifies. Tests that need a mismatch change the pins or the reply afterwards.
  FetchedModelSpec wanted_of(const std::string& id, std::vector<std::pair<std::string, std::string>> named) {
    FetchedModelSpec wanted;
    wanted.id = id;
    wanted.version = 2;
    wanted.model_type = ModelType::Chat;
    wanted.base_url = files_.base();
    for (auto& [name, bytes] : named) {
      files_.put(name, bytes);
      // The remote and the local name start out equal; a test may change the local one to store
      // the file elsewhere.
      wanted.files.push_back(RemoteModelFile{name, name, sha_of(bytes), bytes.size()});
    }
    return wanted;
  }
  fs::path folder(const std::string& id) { return store_dir_in(data_.located(), Lane::User, id); }

  // Plays the installer around download_verified: claim the id, start a job and tie it to the id,
  // download, settle the job, release the id. The claim must succeed, so two runs of one id cannot
  // overlap.
  Status run(const FetchedModelSpec& wanted) {
    EXPECT_TRUE(begin_in_flight(wanted.id));
    jobs::Job job = jobs::job_registry().start("model_download", nullptr);
    note_in_flight_job(wanted.id, job.id());
    auto result = download::download_verified(folder(wanted.id), wanted, job);
    if (result) job.succeed();
    else job.fail(result.error());
    // Reached on success and failure alike. Without it, a second run of the same id could not
    // claim it, and a cancel request would stay set.
    end_in_flight(wanted.id);
    return result;
  }

  testing::TempDataDir data_;
  ModelFiles files_;
};

TEST_F(VerifiedDownload, FilesLandVerifiedThenTheManifestAndAReRunFetchesNothing) {
  const std::size_t from = events()->records().size();
  auto wanted = wanted_of("dl-whole", {{"w.gguf", gguf_body(700'000)}, {"sub/cfg.json", "{}"}});
  // Fetched from "sub/cfg.json" but stored under "nested/", a folder the download has to create
  // itself.
  wanted.files[1].local = "nested/cfg.json";
  ASSERT_TRUE(run(wanted));
  EXPECT_EQ(testing::read_file(folder("dl-whole") / "w.gguf"), gguf_body(700'000));
  EXPECT_EQ(testing::read_file(folder("dl-whole") / "nested/cfg.json"), "{}");
  auto manifest = read_manifest(folder("dl-whole"));
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->version, 2u);
  // The sum of both files: 700000 plus the 2 bytes of "{}".
  EXPECT_EQ(manifest->total_bytes, 700'002u);
  auto seen = statuses_of("dl-whole", from);
  ASSERT_FALSE(seen.empty());
  // Stops before the last event, which has another state. Writing i + 1 < size avoids the unsigned
  // wrap that size - 1 would give on an empty list.
  for (std::size_t i = 0; i + 1 < seen.size(); ++i) {
    EXPECT_EQ(seen[i]["state"], "downloading");
    if (i > 0) EXPECT_GT(seen[i]["progress"], seen[i - 1]["progress"]) << "never the same percent twice";
  }
  // The download ends by announcing provisioning at 100 and does not itself report the model as
  // ready.
  EXPECT_EQ(seen.back(), (json{{"id", "dl-whole"}, {"progress", 100}, {"state", "provisioning"}}));

  // The second run finds both files matching size and digest, so the server must see no further
  // request.
  const std::size_t asked = files_.server().requests().size();
  ASSERT_TRUE(run(wanted));
  EXPECT_EQ(files_.server().requests().size(), asked) << "files in place with their pins are kept";
}

TEST_F(VerifiedDownload, AFileInPlaceThatDoesNotMatchItsPinsIsFetchedAgain) {
  auto wanted = wanted_of("dl-stale", {{"a.bin", "right bytes"}, {"b.bin", "more right"}});
  fs::create_directories(folder("dl-stale"));
  // 16 bytes against a pin of 11, so the size alone gives it away. The other file has the right 10
  // bytes, and only its digest can tell.
  testing::write_file(folder("dl-stale") / "a.bin", "right bytes plus");  // longer than its pin
  testing::write_file(folder("dl-stale") / "b.bin", "more wrong");        // same size, other digest
  ASSERT_TRUE(run(wanted));
  EXPECT_EQ(testing::read_file(folder("dl-stale") / "a.bin"), "right bytes");
  EXPECT_EQ(testing::read_file(folder("dl-stale") / "b.bin"), "more right");
  // A single request each: the stale file is replaced in one go.
  EXPECT_EQ(files_.requests_for("a.bin"), 1u);
  EXPECT_EQ(files_.requests_for("b.bin"), 1u);
}

TEST_F(VerifiedDownload, ACutDownloadResumesWithARangeAndIsNeverReadyBeforeItIsWhole) {
  const std::string big = gguf_body(600'000);
  auto wanted = wanted_of("dl-cut", {{"m.gguf", big}});
  files_.once("m.gguf", [](const RecordedRequest& r, const std::string& whole) {
    Reply cut = Reply::file(r, whole);
    // Sends 250000 bytes but announces all 600000 and then closes, so the client can tell that the
    // body was cut and not finished.
    cut.pieces = {{std::chrono::milliseconds(0), whole.substr(0, 250'000)}};
    cut.announced_length = whole.size();
    cut.fault = Reply::Fault::kCloseMidBody;
    return cut;
  });
  auto first = run(wanted);
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("Model download interrupted (m.gguf)")) << first.error();
  EXPECT_FALSE(fs::exists(folder("dl-cut") / "m.gguf"));
  // The manifest marks a model as complete, so an interrupted download must not leave one.
  EXPECT_FALSE(read_manifest(folder("dl-cut")));
  EXPECT_TRUE(fs::exists(folder("dl-cut") / "m.gguf.partial")) << "kept for the next attempt";

  ASSERT_TRUE(run(wanted));
  EXPECT_EQ(testing::read_file(folder("dl-cut") / "m.gguf"), big);
  auto requests = files_.server().requests();
  ASSERT_EQ(requests.size(), 2u);
  // 250000 bytes are on disk at offsets 0 to 249999, so the first missing byte is 250000. The
  // fault was used up by the first request, so this one gets the ordinary ranged answer.
  EXPECT_EQ(requests[1].header("range"), "bytes=250000-");
  EXPECT_FALSE(fs::exists(folder("dl-cut") / "m.gguf.partial"));
  EXPECT_TRUE(read_manifest(folder("dl-cut")));
}

TEST_F(VerifiedDownload, BadBodiesFailTheirCheckAndLeaveNothingBehind) {
  struct Case {
    std::string name;
    // An empty function in either field means that side stays correct: the pins as built, or the
    // ordinary reply.
    std::function<void(RemoteModelFile&)> pin;  // how the model's pins differ from the body
    std::function<Reply(const RecordedRequest&, const std::string&)> reply;
    std::string error_start;
  };
  const std::string body = gguf_body(4000);
  // The wrong length shows up in two ways. 4005 bytes against a pin of 4000 can be seen from the
  // announced length, while the chunked body of 3999 announces none and is only found short at its
  // end.
  const Case cases[] = {
      {"wrong digest", [](RemoteModelFile& f) { f.sha256 = std::string(64, 'a'); }, nullptr,
       "Model file m.gguf failed integrity"},
      {"announced length other than the pin", nullptr,
       [](const RecordedRequest&, const std::string& whole) {
         Reply r;
         r.pieces = {{std::chrono::milliseconds(0), whole + "extra"}};
         return r;
       },
       "Model file m.gguf failed integrity"},
      {"one byte short without a length", nullptr,
       [](const RecordedRequest&, const std::string& whole) {
         Reply r;
         r.chunked = true;
         r.pieces = {{std::chrono::milliseconds(0), whole.substr(0, whole.size() - 1)}};
         return r;
       },
       "Model file m.gguf failed integrity"},
      {"not found", nullptr, [](const RecordedRequest&, const std::string&) { return Reply::json(404, "{}"); },
       "Model download request failed ("},
      {"no pins at all",
       [](RemoteModelFile& f) {
         f.sha256.clear();
         f.size = 0;
       },
       nullptr, "Model file m.gguf has neither a pinned size nor a pinned digest"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own id, and so its own folder, so nothing left by one can be resumed or
    // kept by the next.
    const std::string id = "dl-bad-" + std::to_string(n++);
    auto wanted = wanted_of(id, {{"m.gguf", body}});
    if (c.pin) c.pin(wanted.files[0]);
    if (c.reply) files_.once("m.gguf", c.reply);
    auto result = run(wanted);
    ASSERT_FALSE(result) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
    EXPECT_FALSE(fs::exists(folder(id) / "m.gguf")) << c.name;
    // Unlike a cut connection, a failed check also removes the partial file, so a retry does not
    // build on bad bytes.
    EXPECT_FALSE(fs::exists(folder(id) / "m.gguf.partial")) << c.name;
    EXPECT_FALSE(read_manifest(folder(id))) << c.name;
  }
  // A size-only pin is enough for a file whose source gives no digest, but a ".gguf" must be one.
  auto wanted = wanted_of("dl-not-gguf", {{"fake.gguf", "PK\x03\x04 an archive, not a model"}});
  // The size pin still matches the body, so what fails is the check of the file's first bytes.
  wanted.files[0].sha256.clear();
  auto result = run(wanted);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Model file fake.gguf is not a GGUF file");
  EXPECT_FALSE(fs::exists(folder("dl-not-gguf") / "fake.gguf"));
  EXPECT_FALSE(read_manifest(folder("dl-not-gguf")));
}

TEST_F(VerifiedDownload, CancelStopsAStalledTransferAndKeepsWhatLanded) {
  const std::string big = gguf_body(200'000);
  auto wanted = wanted_of("dl-cancel", {{"first.bin", "landed first"}, {"m.gguf", big}});
  files_.once("m.gguf", [](const RecordedRequest& r, const std::string& whole) {
    Reply slow = Reply::file(r, whole);
    // A first piece, then a stall far longer than any test.
    slow.pieces = {{std::chrono::milliseconds(0), whole.substr(0, 70'000)},
                   {std::chrono::minutes(10), whole.substr(70'000)}};
    return slow;
  });
  // Started before run(), which blocks this thread until the transfer ends.
  std::thread canceller([&] {
    // Cancels only once bytes have landed, so the transfer is known to be under way. The existence
    // test comes first because file_size throws for a missing file.
    while (!fs::exists(folder("dl-cancel") / "m.gguf.partial") ||
           fs::file_size(folder("dl-cancel") / "m.gguf.partial") == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(request_download_cancel("dl-cancel"));
  });
  auto result = run(wanted);
  // Joined before the first ASSERT: leaving the test with a joinable thread would end the whole
  // process.
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "Model download cancelled by the user (m.gguf)");
  // A cancel discards the partial file, whereas a cut connection keeps it. Files that were already
  // complete stay.
  EXPECT_FALSE(fs::exists(folder("dl-cancel") / "m.gguf.partial"));
  EXPECT_EQ(testing::read_file(folder("dl-cancel") / "first.bin"), "landed first");
  EXPECT_FALSE(download_cancel_requested("dl-cancel")) << "the end of the install clears the request";
  EXPECT_FALSE(request_download_cancel("dl-cancel")) << "nothing in flight any more";
}

TEST(InFlightRegistry, OneOwnerPerIdAndNothingForAStranger) {
  EXPECT_TRUE(begin_in_flight("if-m"));
  EXPECT_FALSE(begin_in_flight("if-m"));
  note_in_flight_spec("if-m", "chat", 42, false);
  // 300 of 200 is held at 100 percent, and a total of 0 below gives 0 and no division.
  download::set_progress_id("if-m", 300, 200);
  EXPECT_EQ(in_flight_row("if-m"), (InFlight{"chat", 42, true, 100}));
  download::set_progress_id("if-m", 5, 0);
  EXPECT_EQ(in_flight_progress("if-m"), 0u);
  end_in_flight("if-m");
  // Ending the install frees the id for a new owner, and ending it again clears the cancel request
  // made in between.
  EXPECT_TRUE(begin_in_flight("if-m"));
  EXPECT_TRUE(request_download_cancel("if-m"));
  EXPECT_TRUE(download_cancel_requested("if-m"));
  end_in_flight("if-m");
  EXPECT_FALSE(download_cancel_requested("if-m"));

  // Notes and progress for an id that nobody has claimed are dropped; they must not create a row.
  note_in_flight_spec("if-none", "chat", 1, true);
  update_in_flight_progress("if-none", 50);
  EXPECT_EQ(in_flight_progress("if-none"), std::nullopt);
  EXPECT_FALSE(request_download_cancel("if-none"));
  EXPECT_FALSE(download_cancel_requested("if-none"));
}

TEST(InFlightRegistry, AWaiterWakesWhenTheInstallEnds) {
  ASSERT_TRUE(begin_in_flight("if-wait"));
  EXPECT_FALSE(wait_until_not_in_flight("if-wait", std::chrono::milliseconds(1)));
  // The result is the same whether the owner finishes before or after the wait begins, so the test
  // needs no ordering between the two threads.
  std::thread owner([] { end_in_flight("if-wait"); });
  EXPECT_TRUE(wait_until_not_in_flight("if-wait", std::chrono::minutes(1)));
  owner.join();
}

TEST(DownloadProgress, PercentAndThrottle) {
  struct Case {
    std::uint64_t done, total;
    unsigned percent;
  };
  // One third is rounded down to 33. The rows near UINT64_MAX would overflow if done were
  // multiplied by 100 in 64 bits, and one byte short of the total must still read 99.
  for (const Case& c : {Case{5, 0, 0}, Case{300, 200, 100}, Case{1, 3, 33}, Case{UINT64_MAX - 1, UINT64_MAX, 99},
                        Case{UINT64_MAX, UINT64_MAX, 100}})
    EXPECT_EQ(download::percent_of(c.done, c.total), c.percent) << c.done << "/" << c.total;

  // The throttle reads this variable through the closure, so the test moves time by hand and never
  // sleeps.
  auto now = std::chrono::steady_clock::time_point{};
  download::ProgressThrottle throttle([&] { return now; });
  EXPECT_TRUE(throttle.should_send("m", 10));
  now += std::chrono::milliseconds(100);
  EXPECT_FALSE(throttle.should_send("m", 20)) << "younger than 500 ms";
  now += std::chrono::milliseconds(500);
  // 600 ms after the last send, time is no longer the obstacle; 10 is refused for being the
  // percent last sent. The 20 refused earlier was not recorded as sent, so it passes on the next
  // line.
  EXPECT_FALSE(throttle.should_send("m", 10)) << "the same percent again";
  EXPECT_TRUE(throttle.should_send("m", 20));
  EXPECT_TRUE(throttle.should_send("other", 20)) << "each id on its own";
}

TEST(ModelStoreStatus, PayloadKeys) {
  EXPECT_EQ((ModelStoreStatusEvent{"x", StoreStatus::downloading(42)}.payload()),
            (json{{"id", "x"}, {"progress", 42}, {"state", "downloading"}}));
  EXPECT_EQ((ModelStoreStatusEvent{"x", StoreStatus::ready()}.payload()),
            (json{{"id", "x"}, {"progress", nullptr}, {"state", "ready"}}));
}

TEST(Fetcher, HeadersStatusAndDigests) {
  LoopbackHttpServer server([](const RecordedRequest& r) {
    if (r.target == "/missing") return Reply::json(404, "{}");
    Reply ok;
    ok.pieces = {{std::chrono::milliseconds(0), std::string(300'000, 'z')}};
    return ok;
  });
  auto fetched = download::http_fetch(server.base_url() + "/file");
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched->content_length, 300'000u);
  std::string body;
  char buffer[65536];
  // A read may return less than the whole body, and 300000 bytes need at least five reads of this
  // 65536-byte buffer. A count of 0 marks the end.
  for (;;) {
    auto n = fetched->reader->read(buffer, sizeof buffer);
    ASSERT_TRUE(n) << n.error();
    if (*n == 0) break;
    body.append(buffer, *n);
  }
  EXPECT_EQ(body, std::string(300'000, 'z'));

  const std::string url = server.base_url() + "/missing";
  auto missing = download::http_fetch(url);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("Model download request failed (" + url + "): ")) << missing.error();
  // Nothing listens on this port, so the connection itself fails; the message starts the same as
  // for an HTTP error status.
  auto refused = download::http_fetch(fmt::format("http://127.0.0.1:{}/x", testing::closed_loopback_port()));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Model download request failed (")) << refused.error();

  // The whole text must be digits and fit in 64 bits. 18446744073709551616 is one more than the
  // largest value and is refused, not wrapped to 0.
  EXPECT_EQ(download::parse_content_length("abc"), std::nullopt);
  EXPECT_EQ(download::parse_content_length("12x"), std::nullopt);
  EXPECT_EQ(download::parse_content_length("-1"), std::nullopt);
  EXPECT_EQ(download::parse_content_length("18446744073709551616"), std::nullopt);
  EXPECT_EQ(download::parse_content_length("42"), 42u);

  testing::TempDir dir;
  // A folder and a missing path are not errors: the outer result succeeds and the digest inside is
  // absent.
  EXPECT_EQ(*download::hash_file(dir.path()), std::nullopt);
  EXPECT_EQ(*download::hash_file(dir.path() / "nope"), std::nullopt);
  testing::write_file(dir.path() / "empty", "");
  EXPECT_EQ(*download::hash_file(dir.path() / "empty"),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string big(600'000, 'q');
  testing::write_file(dir.path() / "big", big);
  // The digest of the file must equal the digest of the same bytes taken in one call.
  EXPECT_EQ(*download::hash_file(dir.path() / "big"), sha_of(big));
}

}  // namespace
}  // namespace quillmere::model_store
