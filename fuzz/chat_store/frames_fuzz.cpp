// Fuzzes the readers of a session's stored bytes: the frame scan of a messages file and the
// action log's event reader.
//
// Checks: nothing crashes; every frame found lies inside the bytes and the complete end never
// passes their end; the payloads framed again scan back to the same payloads (and the rebuilt
// file ends at its last complete frame, with no tail to judge); any cut of one more frame of
// message text after a clean file is judged torn; an event that reads writes back to text that
// reads to the same event.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "chat_store/action_log_event.h"
#include "chat_store/messages_file.h"
#include "codec/codec.h"

namespace {

using namespace quillmere;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "chat store fuzz check failed: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string file(chat_store::kFramedMagic);
  file.append(input);
  const chat_store::FrameLayout layout = chat_store::scan_frames(file);
  check(layout.complete_end <= file.size(), "complete end inside the file");
  std::string rebuilt(chat_store::kFramedMagic);
  for (const chat_store::FrameRef& f : layout.frames) {
    check(f.offset + f.length <= file.size(), "frame inside the file");
    chat_store::append_frame(rebuilt, std::string_view(file).substr(f.offset, f.length));
  }
  const chat_store::FrameLayout again = chat_store::scan_frames(rebuilt);
  check(again.frames.size() == layout.frames.size(), "rebuilt file has the same frames");
  check(again.complete_end == rebuilt.size() && !again.needs_separator, "rebuilt file ends at a complete frame");
  check(again.tail == chat_store::FrameTail::none, "rebuilt file has no tail");
  check((layout.tail == chat_store::FrameTail::none) == (layout.complete_end == file.size()),
        "a tail is judged exactly when bytes follow the last frame");
  // Any cut of one more frame of message text is the cut-short end of a write.
  std::string next;
  chat_store::append_frame(next, R"({"role":"user","content":"next","ts":"1"})");
  for (std::size_t k = 1; k + 1 < next.size(); k += 7)
    check(chat_store::scan_frames(rebuilt + next.substr(0, k)).tail == chat_store::FrameTail::torn, "a cut frame is torn");
  for (std::size_t i = 0; i < again.frames.size(); ++i) {
    check(std::string_view(rebuilt).substr(again.frames[i].offset, again.frames[i].length) ==
              std::string_view(file).substr(layout.frames[i].offset, layout.frames[i].length),
          "rebuilt payloads equal");
  }
  auto event = codec::decode_text<chat_store::ActionLogEvent>(input);
  if (event) {
    const std::string written = codec::write_compact(*event);
    check(written.find('\n') == std::string::npos, "an event writes on one line");
    auto back = codec::decode_text<chat_store::ActionLogEvent>(written);
    check(back.has_value() && *back == *event, "written event reads back equal");
  }
  return 0;
}
