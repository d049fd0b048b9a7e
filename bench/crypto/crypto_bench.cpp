// Costs of the encrypted store, each beside its baseline in the same run:
//   - write_encrypted_file / read_encrypted_file sealed (vault unlocked) beside the same calls
//     writing and reading plain bytes (no account yet), for 1 KiB, 1 MiB and 64 MiB;
//   - sealing and opening in memory beside a plain copy of the same bytes;
//   - one Argon2id derivation with the account's parameters;
//   - BM_SealedVsPlainWrite / BM_SealedVsPlainRead time a sealed and a plain operation of the same
//     bytes in each iteration and report both medians, their spread and the ratio of the medians
//     (sealed / plain) as counters.
// Run: build/bench/crypto/bench_crypto [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "crypto/blob.h"
#include "crypto/encrypted_file.h"
#include "crypto/password.h"
#include "crypto/vault.h"
#include "support/pass_times.h"

namespace {

namespace fs = std::filesystem;
using namespace quillmere::crypto;

// A private data directory without an account, removed at exit.
struct BenchDir {
  fs::path root;
  BenchDir() {
    std::string pattern = (fs::temp_directory_path() / "qm-bench-XXXXXX").string();
    root = mkdtemp(pattern.data());
    fs::create_directories(root / "QuillmereData");
    setenv("QUILLMERE_DATA_DIR", (root / "QuillmereData").c_str(), 1);
  }
  ~BenchDir() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path file(const char* name) const { return root / "QuillmereData" / name; }
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

std::string payload(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 2654435761u) >> 13);
  return s;
}

void set_sealed(bool sealed) {
  auto vault = init_global_vault();
  if (sealed) {
    MasterKey key;
    for (size_t i = 0; i < kKeySize; ++i) key.data()[i] = static_cast<std::uint8_t>(i);
    vault->unlock(std::move(key));
  } else {
    vault->lock();
  }
}

void write_file_bench(benchmark::State& state, bool sealed) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  const fs::path path = bench_dir().file(sealed ? "sealed_write.bin" : "plain_write.bin");
  set_sealed(sealed);
  for (auto _ : state) {
    if (!write_encrypted_file(path, bytes)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void read_file_bench(benchmark::State& state, bool sealed) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  const fs::path path = bench_dir().file(sealed ? "sealed_read.bin" : "plain_read.bin");
  set_sealed(sealed);
  if (!write_encrypted_file(path, bytes)) state.SkipWithError("setup write failed");
  for (auto _ : state) {
    auto got = read_encrypted_file(path);
    if (!got || got->size() != bytes.size()) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(got);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_WritePlainFile(benchmark::State& state) { write_file_bench(state, false); }
void BM_WriteSealedFile(benchmark::State& state) { write_file_bench(state, true); }
void BM_ReadPlainFile(benchmark::State& state) { read_file_bench(state, false); }
void BM_ReadSealedFile(benchmark::State& state) { read_file_bench(state, true); }

// One sealed and one plain call of `op` per iteration, each timed on its own (the vault switch
// between them is outside the timed spans).
template <class Op>
void paired_bench(benchmark::State& state, Op op) {
  quillmere::bench::PassTimes times(state, 1e6, {"sealed_us", "plain_us"});
  for (auto _ : state) {
    set_sealed(true);
    times.time(0, [&] {
      if (!op(true)) state.SkipWithError("sealed operation failed");
    });
    set_sealed(false);
    times.time(1, [&] {
      if (!op(false)) state.SkipWithError("plain operation failed");
    });
  }
  times.report();
  times.report_ratio("ratio", 0, 1);
}

void BM_SealedVsPlainWrite(benchmark::State& state) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  paired_bench(state, [&](bool sealed) {
    return bool(write_encrypted_file(bench_dir().file(sealed ? "pair_sealed.bin" : "pair_plain.bin"), bytes));
  });
}

void BM_SealedVsPlainRead(benchmark::State& state) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  set_sealed(true);
  if (!write_encrypted_file(bench_dir().file("pair_read_sealed.bin"), bytes)) state.SkipWithError("setup failed");
  set_sealed(false);
  if (!write_encrypted_file(bench_dir().file("pair_read_plain.bin"), bytes)) state.SkipWithError("setup failed");
  paired_bench(state, [&](bool sealed) {
    auto got = read_encrypted_file(bench_dir().file(sealed ? "pair_read_sealed.bin" : "pair_read_plain.bin"));
    benchmark::DoNotOptimize(got);
    return got && got->size() == bytes.size();
  });
}

void BM_CopyInMemory(benchmark::State& state) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    std::string copy(bytes.size(), '\0');
    std::memcpy(copy.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_SealInMemory(benchmark::State& state) {
  const std::string bytes = payload(static_cast<size_t>(state.range(0)));
  MasterKey key;
  for (auto _ : state) benchmark::DoNotOptimize(encrypt_bytes(bytes, key.view()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_OpenInMemory(benchmark::State& state) {
  MasterKey key;
  const std::string blob = encrypt_bytes(payload(static_cast<size_t>(state.range(0))), key.view());
  for (auto _ : state) benchmark::DoNotOptimize(decrypt_bytes(blob, key.view()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_DeriveMasterKey(benchmark::State& state) {
  const Salt salt = random_salt();
  for (auto _ : state) benchmark::DoNotOptimize(derive_master_key("a reasonable password", salt));
}

#define QM_SIZES ->Arg(1 << 10)->Arg(1 << 20)->Arg(64 << 20)->Unit(benchmark::kMicrosecond)

BENCHMARK(BM_WritePlainFile) QM_SIZES;
BENCHMARK(BM_WriteSealedFile) QM_SIZES;
BENCHMARK(BM_ReadPlainFile) QM_SIZES;
BENCHMARK(BM_ReadSealedFile) QM_SIZES;
BENCHMARK(BM_CopyInMemory) QM_SIZES;
BENCHMARK(BM_SealInMemory) QM_SIZES;
BENCHMARK(BM_OpenInMemory) QM_SIZES;
BENCHMARK(BM_SealedVsPlainWrite) QM_SIZES;
BENCHMARK(BM_SealedVsPlainRead) QM_SIZES;
BENCHMARK(BM_DeriveMasterKey)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
