/*
 * Asks the running compositor, over its Unix socket, where its windows and outputs are, and turns
 * the answer into ring margins. detect_geometry_provider picks the Sway or Hyprland provider,
 * whose query connects, sends a request, reads a bounded reply and parses it into a GeometryFrame.
 * A caller then finds its window with lookup, its output with containing_output, and passes both
 * rectangles to compute_margins. Connections are opened per request and closed on every return
 * path, so the providers here keep no open socket between queries.
 */
#include "binding_overlay/wayland_geometry.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <glib.h>

namespace quillmere::binding_overlay {

namespace {

constexpr int kReadTimeoutMs = 500;

// Folds case for the window keys by Unicode rules, not only for ASCII. GLib allocates the result,
// so it is copied and then released with g_free.
std::string lower(const std::string& text) {
  gchar* down = g_utf8_strdown(text.c_str(), -1);
  std::string out = down;
  g_free(down);
  return out;
}

// Owns one descriptor and closes it when destroyed. It is passed on inside a unique_ptr, since a
// copy of the object would close the same descriptor a second time.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

Result<std::unique_ptr<Socket>> connect_to(const std::filesystem::path& path, std::string_view who) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // A path that fills sun_path completely is refused too, because the zeroed address must keep at
  // least one byte after the path as its terminator.
  if (path.native().size() >= sizeof addr.sun_path) return fail(fmt::format("{} connect: socket path too long", who));
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  auto s = std::make_unique<Socket>(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // If socket() failed, connect() is not tried, so errno still belongs to the call that failed.
  if (s->get() < 0 || ::connect(s->get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return fail(fmt::format("{} connect: {}", who, std::strerror(errno)));
  }
  return s;
}

Status write_all(int fd, std::string_view bytes, std::string_view what) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL makes a closed peer an error return instead of a SIGPIPE that could end the
    // process. A send may take only part of the bytes, hence the loop.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail(fmt::format("{}: {}", what, std::strerror(errno)));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Reads up to `want` bytes (to the end of the stream when `until_end`), each wait at most 500 ms.
Result<std::string> read_bytes(int fd, std::size_t want, bool until_end, std::string_view what) {
  std::string out;
  char buffer[65536];
  while (out.size() < want) {
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // The timeout starts again for each chunk, so it limits how long the peer may be silent, not
    // the total time of a reply.
    const int ready = ::poll(&p, 1, kReadTimeoutMs);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return fail(fmt::format("{}: timed out", what));
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - out.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(fmt::format("{}: {}", what, std::strerror(errno)));
    // The end of the stream completes a reply that is read to its end, but is an error for a reply
    // of known length, which would be cut short.
    if (n == 0) {
      if (until_end) return out;
      return fail(fmt::format("{}: the compositor closed the connection", what));
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  if (until_end) {
    // The cap is reached: anything more is refused rather than read.
    char extra;
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    // A read of 0 here means the reply was exactly as long as the cap, and it is accepted.
    if (::poll(&p, 1, kReadTimeoutMs) > 0 && ::read(fd, &extra, 1) > 0) {
      return fail(fmt::format("{}: the reply is larger than {} bytes", what, want));
    }
  }
  return out;
}

// Keeps the low 32 bits of an integer and reads them as signed, so 4294967295 becomes -1 rather
// than being refused. Fractions and other JSON types give none.
std::optional<std::int32_t> low32(const nlohmann::json& v) {
  if (!v.is_number_integer()) return std::nullopt;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v.get<std::int64_t>()));
}

// A missing key, a null or a value that is not a string gives "", which the callers treat as not
// known.
std::string text_of(const nlohmann::json& node, const char* key) {
  auto it = node.find(key);
  return it != node.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// All four fields must be present as integers, so a partly filled rectangle is not returned. Other
// keys are ignored, which lets a whole Hyprland monitor object be passed in. The sides are not
// checked for being positive.
std::optional<WaylandRect> parse_rect(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  WaylandRect r;
  std::int32_t* fields[] = {&r.x, &r.y, &r.width, &r.height};
  const char* keys[] = {"x", "y", "width", "height"};
  for (int i = 0; i < 4; ++i) {
    auto it = value.find(keys[i]);
    if (it == value.end()) return std::nullopt;
    auto v = low32(*it);
    if (!v) return std::nullopt;
    *fields[i] = *v;
  }
  return r;
}

// Visits tiled and floating children whatever the node's type, because outputs and windows lie at
// different depths. Results gather in the one frame; windows with the same application and title
// share a key, and the last one visited stays.
void walk_sway_tree(const nlohmann::json& node, GeometryFrame& frame) {
  if (!node.is_object()) return;
  const std::string type = text_of(node, "type");
  if (type == "output") {
    const std::string name = text_of(node, "name");
    auto rect = node.contains("rect") ? parse_rect(node["rect"]) : std::nullopt;
    if (!name.empty() && rect) frame.outputs[name] = *rect;
  }
  if (type == "con" || type == "floating_con") {
    if (auto rect = node.contains("rect") ? parse_rect(node["rect"]) : std::nullopt) {
      std::string app = text_of(node, "app_id");
      // A window without an app_id, as with X11 clients under Sway, is known by its window class
      // instead.
      if (app.empty() && node.contains("window_properties") && node["window_properties"].is_object())
        app = text_of(node["window_properties"], "class");
      const std::string title = text_of(node, "name");
      // Containers that only group others lack these texts and are skipped, though their children
      // are still visited.
      if (!app.empty() && !title.empty()) frame.windows[{lower(app), title}] = *rect;
    }
  }
  for (const char* key : {"nodes", "floating_nodes"}) {
    auto it = node.find(key);
    if (it != node.end() && it->is_array())
      for (const auto& child : *it) walk_sway_tree(child, frame);
  }
}

GeometryFrame frame_from_hyprland(const nlohmann::json& clients, const nlohmann::json& monitors) {
  GeometryFrame frame;
  if (monitors.is_array()) {
    for (const auto& m : monitors) {
      const std::string name = m.is_object() ? text_of(m, "name") : std::string();
      if (auto rect = parse_rect(m); rect && !name.empty()) frame.outputs[name] = *rect;
    }
  }
  if (clients.is_array()) {
    for (const auto& c : clients) {
      if (!c.is_object()) continue;
      const std::string cls = text_of(c, "class"), title = text_of(c, "title");
      // Reads the first two elements of an array: "at" [100, 50] and "size" [800, 600] together
      // give the rectangle {100, 50, 800, 600}.
      auto pair = [&](const char* key) -> std::optional<std::pair<std::int32_t, std::int32_t>> {
        auto it = c.find(key);
        if (it == c.end() || !it->is_array() || it->size() < 2) return std::nullopt;
        auto a = low32((*it)[0]), b = low32((*it)[1]);
        if (!a || !b) return std::nullopt;
        return std::pair{*a, *b};
      };
      const auto at = pair("at"), size = pair("size");
      if (!at || !size || cls.empty() || title.empty() || size->first < 1 || size->second < 1) continue;
      frame.windows[{lower(cls), title}] = WaylandRect{at->first, at->second, size->first, size->second};
    }
  }
  return frame;
}

// An exact match on application and title wins. Otherwise the application alone is enough if it
// has a single entry, which covers a title that changed since the caller learned it; with two or
// more the choice would be a guess, so none is given. Keys hold the application in lower case, and
// app_id is compared as given, so it must be lower case already.
std::optional<WaylandRect> GeometryFrame::lookup(const std::string& app_id, const std::string& title) const {
  if (auto it = windows.find({app_id, title}); it != windows.end()) return it->second;
  if (app_id.empty()) return std::nullopt;
  std::optional<WaylandRect> found;
  int count = 0;
  for (const auto& [key, rect] : windows) {
    if (key.first == app_id) {
      ++count;
      found = rect;
    }
  }
  return count == 1 ? found : std::nullopt;
}

std::optional<WaylandRect> GeometryFrame::containing_output(const WaylandRect& r) const {
  // The centre decides for a window that spans outputs: x = 1900 and width 100 give 1950, which is
  // on an output starting at 1920. The ranges exclude their far edge, so a centre exactly on a
  // shared border counts for one side only. The sums use 64 bits so that extreme coordinates
  // cannot overflow.
  const std::int64_t cx = r.x + static_cast<std::int64_t>(r.width) / 2;
  const std::int64_t cy = r.y + static_cast<std::int64_t>(r.height) / 2;
  for (const auto& [name, o] : outputs) {
    if (o.x <= cx && cx < std::int64_t{o.x} + o.width && o.y <= cy && cy < std::int64_t{o.y} + o.height) return o;
  }
  return std::nullopt;
}

// Grows the window by 4 pixels on each side for the ring, cuts that to the output and returns the
// distance to each output edge. Window {100, 50, 800, 600} on output {0, 0, 1920, 1080} spans 96
// to 904 and 46 to 654, so the margins are top 46, right 1016, bottom 426, left 96. A window
// filling the output gets four zeros, and its ring then lies over its own edges.
std::optional<Margins> compute_margins(const WaylandRect& w, const WaylandRect& o) {
  const std::int64_t left = std::max<std::int64_t>(std::int64_t{w.x} - 4, o.x);
  const std::int64_t top = std::max<std::int64_t>(std::int64_t{w.y} - 4, o.y);
  const std::int64_t right = std::min<std::int64_t>(std::int64_t{w.x} + w.width + 4, std::int64_t{o.x} + o.width);
  const std::int64_t bottom = std::min<std::int64_t>(std::int64_t{w.y} + w.height + 4, std::int64_t{o.y} + o.height);
  // Less than 2 pixels left on the output in either direction leaves no room for a ring, as for a
  // window wholly on another output.
  if (right - left < 2 || bottom - top < 2) return std::nullopt;
  return Margins{static_cast<std::int32_t>(top - o.y), static_cast<std::int32_t>(std::int64_t{o.x} + o.width - right),
                 static_cast<std::int32_t>(std::int64_t{o.y} + o.height - bottom),
                 static_cast<std::int32_t>(left - o.x)};
}

Result<nlohmann::json> SwayIpcProvider::request(std::uint32_t type) const {
  auto s = connect_to(socket_, "sway");
  if (!s) return fail(s.error());
  std::string message = "i3-ipc";
  // The header is the 6-byte magic, a 4-byte payload length and a 4-byte type, both numbers in the
  // machine's byte order. The request has no payload, so it is these 14 bytes alone.
  const std::uint32_t length = 0;
  message.append(reinterpret_cast<const char*>(&length), 4);
  message.append(reinterpret_cast<const char*>(&type), 4);
  if (auto written = write_all((*s)->get(), message, "sway write"); !written) return fail(written.error());
  auto header = read_bytes((*s)->get(), 14, false, "sway header");
  if (!header) return fail(header.error());
  if (header->compare(0, 6, "i3-ipc") != 0) return fail("sway reply: bad magic");
  std::uint32_t size = 0;
  std::memcpy(&size, header->data() + 6, 4);
  // The size comes from the peer, so it is checked before that many bytes are read into memory.
  if (size > kMaxCompositorReply) {
    return fail(fmt::format("sway reply: {} bytes is more than the {} this program reads", size, kMaxCompositorReply));
  }
  auto payload = read_bytes((*s)->get(), size, false, "sway payload");
  if (!payload) return fail(payload.error());
  // With exceptions switched off, bad JSON comes back as a discarded value and is reported as an
  // ordinary error.
  auto json = nlohmann::json::parse(*payload, nullptr, false);
  if (json.is_discarded()) return fail("sway tree json: not JSON");
  return json;
}

Result<GeometryFrame> SwayIpcProvider::query() const {
  auto tree = request(4);  // GET_TREE
  if (!tree) return fail(tree.error());
  GeometryFrame frame;
  walk_sway_tree(*tree, frame);
  return frame;
}

Result<nlohmann::json> HyprctlProvider::request(const std::string& text) const {
  auto s = connect_to(socket_, "hypr");
  if (!s) return fail(s.error());
  if (auto written = write_all((*s)->get(), text, "hypr write"); !written) return fail(written.error());
  // This reply carries no length; its end is the compositor closing the connection, so the size
  // cap is the only limit on what is read.
  auto reply = read_bytes((*s)->get(), kMaxCompositorReply, true, "hypr read");
  if (!reply) return fail(reply.error());
  auto json = nlohmann::json::parse(*reply, nullptr, false);
  if (json.is_discarded()) return fail("hypr json: not JSON");
  return json;
}

// The two requests use separate connections, so windows and outputs are read one after the other,
// and a failure of either gives no frame at all.
Result<GeometryFrame> HyprctlProvider::query() const {
  auto clients = request("j/clients");
  if (!clients) return fail(clients.error());
  auto monitors = request("j/monitors");
  if (!monitors) return fail(monitors.error());
  return frame_from_hyprland(*clients, *monitors);
}

// The first hit wins: SWAYSOCK, taken without looking whether the socket exists, then a Sway
// socket in the user's runtime directory, then Hyprland's socket under XDG_RUNTIME_DIR or /tmp.
// Null means none was found.
std::unique_ptr<WaylandGeometryProvider> detect_geometry_provider() {
  if (const char* sock = std::getenv("SWAYSOCK")) return std::make_unique<SwayIpcProvider>(sock);
  std::error_code ec;
  const std::filesystem::path run = fmt::format("/run/user/{}", ::getuid());
  // With the error code a missing or unreadable directory just ends the loop instead of throwing,
  // and the search goes on to Hyprland.
  for (std::filesystem::directory_iterator it(run, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("sway-ipc.")) return std::make_unique<SwayIpcProvider>(it->path());
  }
  if (const char* signature = std::getenv("HYPRLAND_INSTANCE_SIGNATURE")) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const std::string base : {std::string(runtime ? runtime : "/tmp"), std::string("/tmp")}) {
      const std::filesystem::path socket = std::filesystem::path(base) / "hypr" / signature / ".socket.sock";
      if (std::filesystem::exists(socket, ec)) return std::make_unique<HyprctlProvider>(socket);
    }
  }
  return nullptr;
}

}  // namespace quillmere::binding_overlay
