#pragma once

namespace quillmere::app {

// Allocator settings for this program: few heap arenas however many threads run (an arena per
// thread keeps each thread's freed memory to itself), and large buffers (password hashing, request
// bodies, decompressed assets) always in their own mappings, given back when freed, instead of the
// default that moves them into the heap after the first one is freed. Call first in main, before
// any thread starts.
void tune_allocator();

// Gives the heap's free pages back to the system.
void release_free_memory();

}  // namespace quillmere::app
