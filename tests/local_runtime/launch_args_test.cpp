/*
 * Follows a model folder through to a running llama-server: picking the weights and projector
 * files, building the argument list, reading the server's log lines, and formatting the line that
 * reports a start. The last test joins these by starting the real program on the tiny model and
 * comparing the context it serves with the one fit_served_ctx predicts. It needs the order spawn,
 * wait for health, then ask for slots, since the server answers only once the model is loaded.
 */
#include "local_runtime/launch_args.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "child_process/spawn.h"
#include "http_client/http_client.h"
#include "local_runtime/ctx_fit.h"
#include "local_runtime/tiny_model.h"
#include "support/temp_dir.h"

namespace quillmere::local_runtime {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Extension and projector prefix match in either letter case, and size decides within each group:
// 20 bytes beat 10 for the weights, 7 beat 5 for the projector. The 100-byte text file is the
// largest in the folder itself, so it would win if the extension were ignored.
TEST(LaunchSpec, ChoosesTheLargestWeightsAndProjector) {
  TempDir dir;
  testing::write_file(dir.path() / "a.gguf", std::string(10, 'a'));
  testing::write_file(dir.path() / "B.GGUF", std::string(20, 'b'));
  testing::write_file(dir.path() / "mmproj-x.gguf", std::string(5, 'm'));
  testing::write_file(dir.path() / "MMPROJ-big.gguf", std::string(7, 'm'));
  testing::write_file(dir.path() / "notes.txt", std::string(100, 'n'));
  fs::create_directories(dir.path() / "sub");
  testing::write_file(dir.path() / "sub" / "huge.gguf", std::string(1000, 'h'));  // not descended into
  auto found = find_chat_ggufs_in(dir.path());
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->first, dir.path() / "B.GGUF");
  EXPECT_EQ(found->second, dir.path() / "MMPROJ-big.gguf");

  // A link counts by its target; a folder of projectors only has no weights.
  TempDir links;
  fs::create_symlink(dir.path() / "B.GGUF", links.path() / "linked.gguf");
  EXPECT_EQ(find_chat_ggufs_in(links.path())->first, links.path() / "linked.gguf");
  TempDir projectors;
  testing::write_file(projectors.path() / "mmproj.gguf", "x");
  EXPECT_EQ(find_chat_ggufs_in(projectors.path()), std::nullopt);
  EXPECT_EQ(find_chat_ggufs_in(dir.path() / "missing"), std::nullopt);

  // Of equal sizes, the first the listing gives stays.
  TempDir equal;
  for (const char* n : {"x.gguf", "y.gguf", "z.gguf"}) testing::write_file(equal.path() / n, "same");
  fs::path first;
  // The order of a directory listing is unspecified, so the expected name is taken from a listing
  // of the same unchanged folder and not assumed to be x.gguf.
  for (const auto& e : fs::directory_iterator(equal.path())) { first = e.path(); break; }
  EXPECT_EQ(find_chat_ggufs_in(equal.path())->first, first);
}

TEST(LaunchSpec, ArgumentsAndPosture) {
  ModelServerSpec launch{"m", "/models/m/w.gguf", std::nullopt, 4096, 6};
  EXPECT_EQ(server_args(launch, 8123), (std::vector<std::string>{"-m", "/models/m/w.gguf", "--host", "127.0.0.1", "--port",
                                                               "8123", "--ctx-size", "4096", "--parallel", "1",
                                                               "--threads", "6", "--no-webui"}));
  launch.mmproj = "/models/m/mmproj.gguf";
  auto with = server_args(launch, 8123);
  // The fixed list has 13 entries, so the projector's flag and path land at 13 and 14, after
  // everything else.
  ASSERT_EQ(with.size(), 15u);
  EXPECT_EQ(with[13], "--mmproj");
  EXPECT_EQ(with[14], "/models/m/mmproj.gguf");

  std::string long_line = "load_tensors: offloaded 33/33 layers to GPU " + std::string(300, 'x');
  auto report = parse_offload_report("  noise\n" + long_line + "\nload_tensors: offloaded 1/2 layers\n"
                                     "llama_kv_cache: CUDA0 KV buffer size =   256.00 MiB  \nmore\n");
  ASSERT_TRUE(report.offload && report.kv_buffer);
  // The first matching line wins over the later "1/2" one, and it is kept to 120 bytes so that a
  // long log line cannot flood the report.
  EXPECT_EQ(*report.offload, long_line.substr(0, 120));
  EXPECT_EQ(*report.kv_buffer, "llama_kv_cache: CUDA0 KV buffer size =   256.00 MiB");
  // A cut never splits a character.
  auto wide = parse_offload_report(std::string(119, 'a') + "\xc3\xa9 offloaded layer");
  // The two-byte character occupies bytes 120 and 121, so a plain cut at 120 would keep half of
  // it; the cut moves back to 119.
  EXPECT_EQ(*wide.offload, std::string(119, 'a'));
  EXPECT_FALSE(parse_offload_report("nothing here").offload);

  const std::uint64_t MB = 1048576;
  SpawnPosture cpu{"m", 8123, 42, "cpu", std::nullopt, 8000 * MB, 8192, "fitted", 2000 * MB, std::nullopt, {}};
  EXPECT_EQ(format_spawn_posture(cpu), "llama-server ready for m (port 8123, pid 42) - variant cpu, free_vram unknown, "
                                       "weights 8000 MB, served_ctx 8192 (basis: fitted), est_kv 2000 MB, cc unknown");
  SpawnPosture cuda{"m", 8123, 42, "cuda12", 9000 * MB, 8000 * MB, 32768, "user", 2000 * MB,
                    std::pair<std::uint8_t, std::uint8_t>{8, 6}, report};
  // The overflow figure is weights plus estimated cache minus free memory: 8000 + 2000 - 9000 =
  // 1000 MB. The cpu line above has no free memory figure and so no such part.
  EXPECT_EQ(format_spawn_posture(cuda),
            "llama-server ready for m (port 8123, pid 42) - variant cuda12, free_vram 9000 MB, weights 8000 MB, "
            "served_ctx 32768 (basis: user), est_kv 2000 MB, cc 8.6; kv_partial_offload: kv ~1000 MB beyond free VRAM "
            "rides sysmem; offload: " + *report.offload + "; kv_buffer: " + *report.kv_buffer);
}

// Binding to port 0 lets the kernel choose an unused port, and getsockname reads back which one.
// The socket is closed before returning so that the server can bind the port itself.
std::uint16_t free_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// A failed request comes back as an empty Response and not as an error, so that the health loop
// can treat a refused connection like any other answer that is not 200 and try again.
http_client::Response get(std::uint16_t port, const std::string& path) {
  http_client::Request r;
  r.url = "http://127.0.0.1:" + std::to_string(port) + path;
  r.connect_timeout = std::chrono::milliseconds(1000);
  r.total_timeout = std::chrono::milliseconds(5000);
  auto got = http_client::perform(r);
  return got ? *got : http_client::Response{};
}

// The argument list as the real server takes it: it starts on the tiny model, answers its health
// check, and reports in /slots the context it serves (clamped to the model's trained 2048 when
// asked for more), which the fit predicted from the file alone.
TEST(LaunchSpec, TheRealServerRunsWithTheseArguments) {
  // Without the server program the test returns early and counts as passed, not as skipped.
  if (!testing::have_llama_server()) return;
  const auto& model = testing::tiny_model();
  auto found = find_chat_ggufs_in(model.parent_path());
  ASSERT_TRUE(found.has_value());
  ModelServerSpec launch{"tiny", found->first, std::nullopt, 8192, 2};
  TempDir logs;
  // Output and errors share this one descriptor, so the log keeps them in the order written. The
  // test closes its own copy once the child has been spawned.
  int log_fd = ::open((logs.path() / "server.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log_fd, 0);
  const std::uint16_t port = free_port();
  child_process::SpawnSpec child;
  child.program = testing::kLlamaServer.string();
  child.args = server_args(launch, port);
  child.in = child_process::Stdio::Null;
  child.out = child_process::Stdio::Given;
  child.err = child_process::Stdio::Given;
  child.given_out = log_fd;
  child.given_err = log_fd;
  auto started = child_process::spawn(child);
  ::close(log_fd);
  ASSERT_TRUE(started.has_value()) << started.error();
  // Stops the server's process group on every way out, including the early return of a failed
  // ASSERT below, so no server is left running. It is declared after the check on started because
  // it needs a real pid.
  struct Stop {
    pid_t pid;
    ~Stop() { child_process::stop_group(pid, std::chrono::milliseconds(2000)); }
  } stop{started->pid};

  bool healthy = false;
  // Allows 1200 * 50 ms = 60 seconds of waiting, plus the time the requests take, for the model to
  // load.
  for (int i = 0; i < 1200 && !healthy; ++i) {
    healthy = get(port, "/health").status == 200;
    if (!healthy) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(healthy) << testing::read_file(logs.path() / "server.log");
  auto slots = get(port, "/slots");
  ASSERT_EQ(slots.status, 200) << slots.body;
  auto served = served_ctx_from_slots(slots.body);
  EXPECT_EQ(served, 2048u) << slots.body;
  // The fit is given 2^40 bytes of host memory so that memory does not limit it; the model's
  // trained 2048 must be what brings both figures down.
  EXPECT_EQ(served, fit_served_ctx(fit_facts_of(found->first, std::nullopt), HostMemory{1ull << 40, {}}, false).ctx);
}

}  // namespace
}  // namespace quillmere::local_runtime
