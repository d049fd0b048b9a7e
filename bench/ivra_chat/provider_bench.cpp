// Costs of the provider layer, each beside its baseline in the same run:
//   - BM_ClientCall: one POST through the HTTP client to the loopback server, beside
//     BM_RawSocketCall: the same request bytes written on a plain socket and the answer read to
//     the end (the server closes after each answer, so both pay one connection per call), and
//     BM_CurlEasyCall: the same POST by libcurl on the calling thread, so that what the client's
//     I/O thread adds (the hand-over and the wake-up of the waiting caller) shows apart from
//     what libcurl itself costs;
//   - BM_TrimLadder/N: the budget ladder over N stored messages (tool turns among them) that
//     must be compacted, flattened and cut, beside BM_CostScan/N: one estimate per message.
//     Both report their complexity; the ladder must stay linear in N.
// Run: build/bench/ivra_chat/bench_ivra_chat [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "chat_engine/history_trim.h"
#include "chat_engine/token_budget.h"
#include "http_client/http_client.h"
#include "support/loopback_http.h"

namespace {

using namespace quillmere;
using quillmere::testing::LoopbackHttpServer;
using quillmere::testing::RecordedRequest;
using quillmere::testing::Reply;

const std::string kBody = R"({"model":"m","messages":[{"role":"user","content":"hello"}],"max_tokens":16})";

LoopbackHttpServer& server() {
  static LoopbackHttpServer s([](const RecordedRequest&) {
    return Reply::json(200, R"({"choices":[{"message":{"role":"assistant","content":"hi"}}]})");
  });
  return s;
}

void BM_ClientCall(benchmark::State& state) {
  http_client::Request r;
  r.method = "POST";
  r.url = server().base_url() + "/v1/chat/completions";
  r.headers = {{"content-type", "application/json"}, {"authorization", "Bearer k"}};
  r.body = kBody;
  for (auto _ : state) {
    auto answer = http_client::perform(r);
    if (!answer || answer->status != 200) state.SkipWithError("call failed");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ClientCall)->UseRealTime();

void BM_RawSocketCall(benchmark::State& state) {
  const std::string request = "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\ncontent-type: application/json\r\n"
                              "authorization: Bearer k\r\nContent-Length: " +
                              std::to_string(kBody.size()) + "\r\n\r\n" + kBody;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server().port());
  inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
  for (auto _ : state) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) state.SkipWithError("connect failed");
    for (std::size_t sent = 0; sent < request.size();) {
      auto n = ::write(fd, request.data() + sent, request.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    char buf[4096];
    std::size_t got = 0;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) got += static_cast<std::size_t>(n);
    ::close(fd);
    benchmark::DoNotOptimize(got);
  }
}
BENCHMARK(BM_RawSocketCall)->UseRealTime();

std::size_t discard(char*, std::size_t size, std::size_t n, void*) { return size * n; }

void BM_CurlEasyCall(benchmark::State& state) {
  const std::string url = server().base_url() + "/v1/chat/completions";
  curl_slist* headers = curl_slist_append(nullptr, "content-type: application/json");
  headers = curl_slist_append(headers, "authorization: Bearer k");
  headers = curl_slist_append(headers, "Expect:");
  for (auto _ : state) {
    CURL* e = curl_easy_init();
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, kBody.c_str());
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    if (curl_easy_perform(e) != CURLE_OK) state.SkipWithError("call failed");
    curl_easy_cleanup(e);
  }
  curl_slist_free_all(headers);
}
BENCHMARK(BM_CurlEasyCall)->UseRealTime();

std::vector<ivra_chat::ChatMessage> history(std::size_t n) {
  std::vector<ivra_chat::ChatMessage> h;
  h.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 4 == 3) {
      ivra_chat::ChatMessage m{"assistant", "done", "1"};
      const std::string id = "c" + std::to_string(i);
      m.transcript = std::vector<ivra_chat::TranscriptEntry>{
          ivra_chat::TranscriptAssistantStep{"look", std::vector<ivra_chat::TranscriptToolCall>{{id, "read", codec::Value::object()}}, "why"},
          ivra_chat::TranscriptToolStep{id, "read", std::string(6000, 'r'), false}};
      h.push_back(std::move(m));
    } else {
      h.push_back({i % 2 ? "assistant" : "user", std::string(400, 'w'), "1"});
    }
  }
  return h;
}

void BM_TrimLadder(benchmark::State& state) {
  const auto h = history(static_cast<std::size_t>(state.range(0)));
  // A window that keeps about a tenth of the history, so every rung runs over much of it.
  const std::uint64_t window = 40 * static_cast<std::uint64_t>(state.range(0)) + 8000;
  for (auto _ : state) {
    auto [kept, stats] = chat_engine::trim_history_transcript_aware(h, "", "", window, "openai", false);
    benchmark::DoNotOptimize(kept.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TrimLadder)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN)->Unit(benchmark::kMillisecond);

void BM_CostScan(benchmark::State& state) {
  const auto h = history(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::uint64_t total = 0;
    for (const auto& m : h) total += chat_engine::estimate_tokens(m.content);
    benchmark::DoNotOptimize(total);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_CostScan)->Arg(1000)->Arg(10000)->Complexity(benchmark::oN);

}  // namespace
