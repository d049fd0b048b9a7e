// The allocator settings: large buffers keep getting their own mappings (given back when freed)
// after the first one has been freed, where the allocator's default would move them into the heap.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include <gtest/gtest.h>

#include "app/process_memory.h"

namespace quillmere::app {
namespace {

// Keeps the compiler from leaving out an allocation that is only written to.
void* volatile held = nullptr;

// Whether a fresh allocation of `bytes` got a mapping of its own.
bool own_mapping(std::size_t bytes) {
  const auto before = mallinfo2().hblks;
  held = std::malloc(bytes);
  std::memset(held, 1, bytes);
  const bool mapped = mallinfo2().hblks > before;
  std::free(held);
  held = nullptr;
  return mapped;
}

// Tunes the allocator, then exits 0 when every large buffer got a mapping of its own, also after
// one of its size was freed, and a small one did not; else names each miss on stderr and exits 1.
[[noreturn]] void check_tuned_allocations() {
  tune_allocator();
  int misses = 0;
  auto miss = [&](std::size_t bytes, const char* what) {
    ++misses;
    std::fprintf(stderr, "%zu bytes: %s\n", bytes, what);
  };
  for (std::size_t bytes : {std::size_t{256} << 10, std::size_t{4} << 20, std::size_t{24} << 20}) {
    if (!own_mapping(bytes)) miss(bytes, "in the heap");
    if (!own_mapping(bytes)) miss(bytes, "in the heap after one was freed");
  }
  if (own_mapping(16 << 10)) miss(16 << 10, "a mapping of its own");  // small ones come from the heap
  release_free_memory();
  std::_Exit(misses == 0 ? 0 : 1);
}

// The program tunes the allocator first in main, before anything is allocated. Tests that ran
// earlier in this binary have already freed large buffers under the allocator's defaults, which
// raises its trim threshold and leaves megabytes free at the top of the heap, where a 256 KiB
// buffer then fits without a mapping. So the check runs as the program does: in a fresh process
// of this binary (re-executed, not forked, so none of that heap is inherited), tuned first.
TEST(ProcessMemory, LargeBuffersStayInTheirOwnMappingsAfterOneIsFreed) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(check_tuned_allocations(), ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

}  // namespace
}  // namespace quillmere::app
