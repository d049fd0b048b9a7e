// The bundle extraction over arbitrary archive bytes: it never crashes, and whatever it accepts
// or refuses, nothing appears outside the runtime folder (a sibling folder stays empty).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "moss_fork/bundle_extract.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path base = [] {
    char tmpl[] = "/tmp/qm-fuzz-bundle-XXXXXX";
    return fs::path(::mkdtemp(tmpl));
  }();
  const fs::path runtime = base / "runtime", outside = base / "outside", archive = base / "in.tar.zst";
  std::error_code ec;
  fs::remove_all(runtime, ec);
  fs::remove_all(outside, ec);
  fs::create_directories(runtime);
  fs::create_directories(outside);
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  (void)quillmere::moss_fork::extract_bundle(archive, runtime);
  if (!fs::is_empty(outside)) std::abort();
  for (const auto& entry : fs::directory_iterator(base)) {
    const auto name = entry.path().filename();
    if (name != "runtime" && name != "outside" && name != "in.tar.zst") std::abort();
  }
  return 0;
}
