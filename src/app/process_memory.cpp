#include "app/process_memory.h"

#include <malloc.h>

namespace quillmere::app {

namespace {

constexpr int kMaxArenas = 2;
constexpr int kOwnMappingBytes = 128 * 1024;

}  // namespace

void tune_allocator() {
  ::mallopt(M_ARENA_MAX, kMaxArenas);
  // A fixed threshold also fixes the heap's trim threshold at its default.
  ::mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}

void release_free_memory() { ::malloc_trim(0); }

}  // namespace quillmere::app
