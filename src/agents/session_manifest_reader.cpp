#include "agents/session_manifest_reader.h"

#include <mutex>

namespace quillmere::agents {
namespace {

struct ReaderSlot {
  std::mutex mutex;
  SessionManifestReader reader;
};

ReaderSlot& slot() {
  static ReaderSlot* s = new ReaderSlot();
  return *s;
}

}  // namespace

void set_session_manifest_reader(SessionManifestReader reader) {
  std::lock_guard lock(slot().mutex);
  slot().reader = std::move(reader);
}

std::optional<StoredSessionManifest> read_session_manifest(const std::filesystem::path& manifest_path) {
  SessionManifestReader reader;
  {
    std::lock_guard lock(slot().mutex);
    reader = slot().reader;
  }
  if (!reader) return std::nullopt;
  return reader(manifest_path);
}

}  // namespace quillmere::agents
