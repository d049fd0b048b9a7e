/*
 * Drives a child process through speech turns: text goes to its standard input as JSON lines, and
 * the codec frames it prints come back as WAV blocks. open_in spawns the child, loads the decoder
 * and keeps the spawn command, so that speak can start the same program again. Within a turn speak
 * sends three lines, then calls read_line until the end line, collecting frames and decoding them
 * in batches. The read buffer, the end-of-output flag and the crossfade tail are session state
 * without a lock, so turns of one session must not overlap. synthesize_with_moss_fork wraps a
 * single turn and joins its blocks into one file.
 */
#include "moss_fork/realtime_session.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "fsio/file_io.h"
#include "layout/data_folders.h"
#include "llama_tts/llama_tts.h"
#include "onnx_env/session.h"
#include "ort_tts/wav.h"
#include "utils/data_dir.h"

namespace quillmere::moss_fork {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTurnStart = R"({"turn_start": {"user_text": "", "user_audio_frames": 0}})";
constexpr std::string_view kFinish = R"({"finish": true})";

// The result is a view into s and lives no longer than its bytes. For "  ab " the first kept index
// is 2 and the last is 3, so the length is 3 - 2 + 1 = 2.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t\r\n\f\v") - first + 1);
}

// The high bits of the lead byte give the sequence length: 0xE2 >> 4 is 0xE, so two continuation
// bytes of the form 10xxxxxx must follow. A continuation byte in lead position gives 0 and is
// refused, as is a sequence cut off by the end of s.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

}  // namespace

// Searches for the exact text of the key, including the single space after the colon, instead of
// parsing the JSON. "frame": [7, -2] gives 7, -2 and zeros for the rest; an empty list, a trailing
// comma or too many values give none. speak then tests such a line for the end and error marks and
// otherwise skips it.
std::optional<ort_codec::CodecFrame> parse_frame_line(std::string_view line) {
  constexpr std::string_view kOpen = "\"frame\": [";
  const auto open = line.find(kOpen);
  if (open == std::string_view::npos) return std::nullopt;
  const auto from = open + kOpen.size();
  const auto close = line.find(']', from);
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view list = line.substr(from, close - from);
  ort_codec::CodecFrame frame{};
  std::size_t index = 0;
  for (;;) {
    const auto comma = list.find(',');
    std::string_view piece = trim(list.substr(0, comma));
    if (piece.empty() || index >= frame.size()) return std::nullopt;
    // from_chars takes a leading minus but no plus, so one plus is removed by hand. The second
    // test keeps "+-5" from passing as -5.
    if (piece.front() == '+') {
      piece.remove_prefix(1);
      if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
    }
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
    // The whole piece must be consumed, so "12x" or "1.5" refuses the line instead of yielding 12
    // or 1.
    if (ec != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
    frame[index++] = value;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return frame;
}

std::string text_line(std::string_view text) {
  std::string out = "{\"text\": \"";
  for (char ch : text) {
    switch (ch) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(ch) < 0x20) out += fmt::format("\\u{:04x}", static_cast<unsigned char>(ch));
        else out += ch;
    }
  }
  out += "\"}";
  return out;
}

// Needs at least one chunk, each starting with a 44-byte header; the first header serves for the
// whole result. Two chunks of 144 and 104 bytes hold 100 + 60 = 160 bytes of samples, so the size
// at offset 4 becomes 196 and the one at offset 40 becomes 160. Both are written low byte first,
// as WAV requires.
std::string merge_wav_chunks(const std::vector<std::string>& chunks) {
  if (chunks.size() == 1) return chunks.front();
  std::uint32_t total = 0;
  for (const auto& c : chunks) total += static_cast<std::uint32_t>(c.size() - 44);
  std::string out = chunks.front().substr(0, 44);
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  put(4, total + 36);
  put(40, total);
  for (const auto& c : chunks) out.append(c, 44, std::string::npos);
  return out;
}

Result<fs::path> resolve_realtime_model_in(const layout::DataDir& data_dir, std::string_view model_id) {
  auto weights = llama_tts::resolve_tts_weights_in(data_dir, model_id);
  if (!weights) return fail("local_runtime: moss-tts-realtime model resolve failed: " + weights.error());
  return weights->first;
}

Result<std::unique_ptr<MossForkStreamSession>> MossForkStreamSession::open(std::string_view model_id) {
  auto data = layout::DataDir::find();
  if (!data) return fail(std::string(utils::kDataDirNotFound));
  auto home = ensure_moss_fork();
  if (!home) return fail(std::move(home.error()));
  return open_in(*data, *home, model_id, Options{});
}

Result<std::unique_ptr<MossForkStreamSession>> MossForkStreamSession::open_in(const layout::DataDir& data_dir,
                                                                              const MarrowickHome& home,
                                                                              std::string_view model_id, Options options) {
  auto weights = resolve_realtime_model_in(data_dir, model_id);
  if (!weights) return fail(std::move(weights.error()));
  child_process::SpawnSpec command;
  command.program = home.tool.string();
  command.args = {"-m", weights->string(), "--batch", "512", "-t", std::to_string(onnx_env::available_processors())};
  command.in = child_process::Stdio::Pipe;
  command.out = child_process::Stdio::Pipe;
  // Nothing here reads the child's error output, and an unread pipe could fill up and block the
  // child.
  command.err = child_process::Stdio::Null;
  // A group of its own lets the kill calls with a negative pid reach the child and any helpers
  // left in its group without touching this process.
  command.grouping = child_process::Grouping::OwnGroup;
  // Lets the dynamic loader find shared libraries that lie beside the program.
  command.extra_environment = {"LD_LIBRARY_PATH=" + home.tool.parent_path().string()};

  // The child first, then the decoder; a child whose decoder does not load is ended.
  auto spawned = child_process::spawn(command);
  if (!spawned) return fail("local_runtime: failed to spawn llama-moss-tts-realtime: " + spawned.error());
  auto codec = ort_codec::MossCodecDecoder::load(home.codec_dir);
  if (!codec) {
    ::kill(-spawned->pid, SIGKILL);
    (void)child_process::reap(spawned->pid);
    return fail(std::move(codec.error()));
  }
  // The command is moved only now, after its first use by spawn; start_child spawns from this kept
  // copy. From the next lines on the session owns the child and its pipes, and its destructor ends
  // it.
  std::unique_ptr<MossForkStreamSession> session(new MossForkStreamSession(std::move(command), std::move(*codec), options));
  session->pid_ = spawned->pid;
  session->stdin_ = std::move(spawned->in);
  session->stdout_ = std::move(spawned->out);
  return session;
}

MossForkStreamSession::~MossForkStreamSession() { stop_child(); }

// Safe to repeat: with no child the kill is skipped, which matters because -pid_ for -1 would
// address process 1. Clearing the buffer and the end flag is as necessary as the kill, or a new
// child's first line would be joined to old output or its stream taken as ended.
void MossForkStreamSession::stop_child() {
  if (pid_ > 0) {
    ::kill(-pid_, SIGKILL);
    (void)child_process::reap(pid_);
  }
  pid_ = -1;
  stdin_.reset();
  stdout_.reset();
  buffered_.clear();
  stdout_ended_ = false;
}

// Overwrites pid_ and the pipes, so stop_child must have run first; otherwise the earlier child
// would never be reaped.
Status MossForkStreamSession::start_child() {
  auto spawned = child_process::spawn(command_);
  if (!spawned) return fail("local_runtime: failed to spawn llama-moss-tts-realtime: " + spawned.error());
  pid_ = spawned->pid;
  stdin_ = std::move(spawned->in);
  stdout_ = std::move(spawned->out);
  return {};
}

// The line feed is added here, so the line must not contain a raw one or the child would see two
// lines; text_line escapes those of the text. The pipe is unset after a restart that failed to
// spawn.
Status MossForkStreamSession::send_line(std::string_view line) {
  if (!stdin_) return fail(std::string("local_runtime: the realtime tool's stdin is unopenable"));
  std::string bytes(line);
  bytes += '\n';
  if (auto ok = child_process::write_all(stdin_.get(), bytes); !ok)
    return fail("local_runtime: the realtime tool's stdin died (the process crashed?): " + ok.error());
  return {};
}

Result<std::string> MossForkStreamSession::read_line(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto nl = buffered_.find('\n');
    // Buffered lines are handed out before the clock is looked at, which is why speak checks the
    // deadline itself between lines. Once the stream has ended, a rest without a line feed still
    // counts as a last line, and the call after it fails.
    if (nl != std::string::npos || (stdout_ended_ && !buffered_.empty())) {
      const std::size_t take = nl == std::string::npos ? buffered_.size() : nl + 1;
      std::string line = buffered_.substr(0, take);
      buffered_.erase(0, take);
      if (!valid_utf8(line)) return fail(std::string("local_runtime: the realtime tool's stdout died: the line is not UTF-8"));
      return line;
    }
    if (stdout_ended_ || !stdout_)
      return fail(std::string("local_runtime: the realtime tool closed the stream (a crash: see the runtime log)"));
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail(std::string("local_runtime: the realtime turn timed out"));
    pollfd p{stdout_.get(), POLLIN, 0};
    // Each wait is at most one second, then the loop works out the time left again; a wait that
    // ends with nothing to read is not an error. A closed pipe also wakes poll, and read then
    // returns 0.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("local_runtime: the realtime tool's stdout died: {}", std::strerror(errno)));
    }
    if (ready == 0) continue;
    char chunk[65536];
    const ssize_t n = ::read(stdout_.get(), chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(fmt::format("local_runtime: the realtime tool's stdout died: {}", std::strerror(errno)));
    }
    if (n == 0) stdout_ended_ = true;
    else buffered_.append(chunk, static_cast<std::size_t>(n));
  }
}

Result<std::vector<std::string>> MossForkStreamSession::speak(std::string_view text) {
  if (trim(text).empty()) return std::vector<std::string>{};
  // What a failed turn left of its answer belongs to no later turn.
  if (needs_fresh_child_) {
    stop_child();
    if (auto ok = start_child(); !ok) return fail(std::move(ok.error()));
    needs_fresh_child_ = false;
  }
  // The turn runs in a lambda called at once, so that each of its failure returns passes the one
  // place below that marks the child for replacement.
  auto turn = [&]() -> Result<std::vector<std::string>> {
    const auto deadline = std::chrono::steady_clock::now() + options_.turn_limit;
    for (const std::string& line : {std::string(kTurnStart), text_line(text), std::string(kFinish)})
      if (auto ok = send_line(line); !ok) return fail(std::move(ok.error()));
    // A tail kept from an earlier turn must not be blended into the start of this one.
    crossfade_tail_.reset();
    std::vector<ort_codec::CodecFrame> pending;
    std::vector<std::string> blocks;
    // Turns the pending frames into one WAV block and keeps the returned tail for the next batch.
    // A turn of 95 frames is decoded as 40, 40 and, with last set at the end line, 15, giving
    // three blocks.
    auto decode = [&](bool last) -> Status {
      auto out = codec_.decode_chunk(pending, crossfade_tail_, last);
      if (!out) return fail(std::move(out.error()));
      blocks.push_back(ort_tts::wav_bytes_i16(out->first, ort_codec::kCodecSampleRate));
      crossfade_tail_ = std::move(out->second);
      pending.clear();
      return {};
    };
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) return fail(std::string("local_runtime: the realtime turn timed out"));
      auto line = read_line(deadline);
      if (!line) return fail(std::move(line.error()));
      if (auto frame = parse_frame_line(*line)) {
        pending.push_back(*frame);
        if (pending.size() == kFramesPerBatch)
          if (auto ok = decode(false); !ok) return fail(std::move(ok.error()));
      } else if (line->find("\"turn_end\"") != std::string::npos) {
        if (!pending.empty())
          if (auto ok = decode(true); !ok) return fail(std::move(ok.error()));
        return blocks;
      } else if (line->find("\"event\": \"error\"") != std::string::npos || line->find("\"error\"") != std::string::npos) {
        return fail(fmt::format("local_runtime: the realtime tool errored: {}", trim(*line)));
      }
    }
  }();
  if (!turn) needs_fresh_child_ = true;
  return turn;
}

Result<fs::path> synthesize_with_moss_fork(const ort_tts::TtsRequest& request) {
  // Checked before the session is opened, so that an unsupported voice does not cost starting a
  // child and loading a decoder.
  if (!std::holds_alternative<ort_tts::DefaultVoice>(request.voice))
    return fail(std::string("local_runtime: moss-tts-realtime serves the default voice only in v1 (the registry entry "
                            "carries no cloning and no native voices)"));
  ort_tts::log_dropped_instruction("moss-tts-realtime's v1 protocol has no delivery field", request.instruct);
  auto session = MossForkStreamSession::open(request.model_id);
  if (!session) return fail(std::move(session.error()));
  auto blocks = (*session)->speak(request.text);
  if (!blocks) return fail(std::move(blocks.error()));
  // A blank text ends up here too, since speak returns no blocks for it; merge_wav_chunks relies
  // on there being a first block.
  if (blocks->empty()) return fail(std::string("local_runtime: moss-tts-realtime produced no audio frames"));
  const fs::path parent = request.out_path.parent_path();
  // A bare file name has no parent path, and then there is no folder to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(fmt::format("local_runtime: failed to create {}: {}", parent.string(), ec.message()));
  }
  if (auto ok = fsio::atomic_replace(request.out_path, merge_wav_chunks(*blocks)); !ok)
    return fail("local_runtime: moss-tts-realtime wav write failed: " + ok.error());
  return request.out_path;
}

}  // namespace quillmere::moss_fork
