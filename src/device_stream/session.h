// One mirroring session per device stream: stream_start pushes the verified mirroring server to
// the device, opens a reverse tunnel from the device's socket to a loopback listener, starts the
// server through `adb shell`, accepts its video and control connections and starts the video
// reader, which turns the device's H.264 stream into view messages for every connected viewer.
// A live session sits in a process-wide registry under "stream-<scid>".
//
// A session ends on stream_stop or by itself when the device stream fails; either way the viewers
// get a "stream ended" message with the reason, the server is killed, the tunnel removed, and
// (on its own end) the emulator the preview booted for it is reaped. Any failure of stream_start
// after the server was pushed removes what it set up (tunnel, server) before it answers.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace quillmere::device_stream {

inline constexpr std::string_view kDeviceServerPath = "/data/local/tmp/mirror-server.jar";
// A viewer that lets this many messages (or bytes) wait unsent is cut off; the others lose nothing.
inline constexpr std::size_t kClientQueueMessages = 90;
inline constexpr std::size_t kClientQueueCap = std::size_t{16} << 20;

// What one viewer has yet to receive. `alive` cleared: deliver what is queued, then close.
class Relay;

struct ClientQueue {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::string> messages;
  std::size_t bytes = 0;
  bool alive = true;
  bool overflowed = false;  // cut off: the queue passed kClientQueueCap
  // Fired at every change, so a viewer waiting for input writes a new message at once.
  std::stop_source wake;
};
struct ClientList {
  std::mutex mutex;
  std::vector<std::shared_ptr<ClientQueue>> clients;
  // The end message once the session ended: a viewer that attaches later gets only that.
  std::optional<std::string> ended;
};
// Copies the message into every live viewer's queue; a viewer over the cap is cut off (its queue
// dropped, `overflowed` set) and removed from the list.
void broadcast(ClientList& list, const std::string& message);
// The same with the list's mutex already held.
void broadcast_locked(ClientList& list, const std::string& message);
// Broadcasts the end message, then clears every viewer's `alive`.
void mark_ended(ClientList& list, std::string_view reason);

struct Locked {
  std::mutex mutex;
};
struct VideoSize {
  std::mutex mutex;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
struct Config {
  std::mutex mutex;
  std::optional<std::string> message;
};
struct Control {
  std::mutex mutex;
  int fd = -1;
  ~Control();
};

// The shared state of one live session, held by the registry and the session's threads.
struct SessionState {
  std::string session_id;
  std::string serial;
  std::string scid;
  std::string socket_name;
  std::shared_ptr<Control> control = std::make_shared<Control>();
  std::shared_ptr<VideoSize> video_size = std::make_shared<VideoSize>();
  std::shared_ptr<Config> config = std::make_shared<Config>();
  std::shared_ptr<ClientList> clients = std::make_shared<ClientList>();
  std::mutex child_mutex;
  pid_t child = -1;
  std::mutex stderr_mutex;
  std::string server_stderr;
  std::atomic<bool> stop{false};
  // Set by whichever end comes first (stream_stop, the exit, or the stream's own end), which
  // alone tells the viewers and cleans up.
  std::atomic<bool> ended{false};
  std::mutex relay_mutex;
  std::shared_ptr<Relay> relay;
};

struct StreamSession {
  std::string session_id;
  std::string serial;
  std::string ws_token;
  std::uint16_t ws_port = 0;
  // "ws://127.0.0.1:<port>/<token>".
  std::string endpoint() const;
};

Result<StreamSession> stream_start(const std::string& serial);
Status stream_stop(const std::string& session_id);
std::optional<std::string> session_serial(const std::string& session_id);
// The live session's state (for the viewer relay and the tests).
std::shared_ptr<SessionState> session_state(const std::string& session_id);
// Adds a viewer: it first gets the last video size and codec configuration, then every message.
std::shared_ptr<ClientQueue> attach_viewer(SessionState& state);

// Touch, text and key input on the session's control connection.
Status inject_touch_on(Control& control, VideoSize& size, std::uint32_t nx, std::uint32_t ny, std::uint8_t action);
Status inject_keycode_on(Control& control, std::uint8_t action, std::int32_t keycode);
Status inject_text_on(Control& control, std::string_view text);
// Offers one input frame from a viewer to the three decoders (touch, text, key code) and injects
// what they accept; anything else is ignored.
void handle_input_frame(SessionState& state, std::string_view frame);

// Keeps a thread of a session's for the join at the program's exit.
void keep_session_thread(std::thread thread);

// Ends every live session and joins the session threads (the program's exit).
void stop_all_streams();

}  // namespace quillmere::device_stream
