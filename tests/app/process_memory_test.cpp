// The allocator settings: large buffers keep getting their own mappings (given back when freed)
// after the first one has been freed, where the allocator's default would move them into the heap.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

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

TEST(ProcessMemory, LargeBuffersStayInTheirOwnMappingsAfterOneIsFreed) {
  tune_allocator();
  for (std::size_t bytes : {std::size_t{256} << 10, std::size_t{4} << 20, std::size_t{24} << 20}) {
    EXPECT_TRUE(own_mapping(bytes)) << bytes;
    EXPECT_TRUE(own_mapping(bytes)) << bytes << " after one was freed";
  }
  EXPECT_FALSE(own_mapping(16 << 10));  // small ones come from the heap
  release_free_memory();
}

}  // namespace
}  // namespace quillmere::app
