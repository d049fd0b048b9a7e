// What crosses the stream between the program and its confined children: frames of a 4-byte
// little-endian body length and a body in the binary encoding of security/wire.h, and the six
// messages. The conversation gives a frame its meaning: Handshake / HandshakeAck, then
// FsOpRequest / FsOpResponse pairs on an executor stream; ShellExecHandshake / ShellExecAck on
// a shell stream.
//
// A reader refuses a body longer than kMaxFrameBody instead of allocating it, and a writer never
// sends one; reads can carry a deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "security/audit.h"
#include "security/token.h"
#include "security/whitelist.h"
#include "security/wire.h"

namespace quillmere::executor {

using security::AccessMode;
using security::DenyReason;
using security::FsAuditRecord;
using security::FsOpKind;
using security::SnapshotId;
using security::Whitelist;

inline constexpr std::uint32_t kMaxFrameBody = 128u << 20;

struct IoError {
  // OutOfStep: the peer broke the order of the conversation; nothing more can be read in step.
  enum class Kind { UnexpectedEof, TimedOut, Os, Other, OutOfStep };
  Kind kind = Kind::Other;
  std::string text;
};
template <class T>
using IoResult = std::expected<T, IoError>;

namespace op {
struct Read { std::string path; };
struct Write { std::string path; std::string data; };
struct List { std::string path; };
struct Stat { std::string path; };
struct CreateDir { std::string path; };
struct Delete { std::string path; };
struct Rename { std::string from; std::string to; };
// A file that must not exist yet, made whole or not at all; never replaces an entry.
struct CreateNew { std::string path; std::string data; };
struct Search {
  std::string root;
  std::string query;
  bool case_sensitive = false;
  bool fixed_strings = false;
  std::vector<std::string> includes;
  std::uint64_t max_results = 0;
};
struct Find {
  std::string root;
  std::string pattern;
  std::string file_type;
  std::optional<std::uint64_t> max_depth;
  std::uint64_t max_results = 0;
};
}  // namespace op

using FsOp = std::variant<op::Read, op::Write, op::List, op::Stat, op::CreateDir, op::Delete, op::Rename, op::Search,
                          op::Find, op::CreateNew>;
FsOpKind fs_op_kind(const FsOp& op);
const std::string& fs_op_path(const FsOp& op);

struct DirEntry { std::string name; bool is_dir = false; std::uint64_t size = 0; bool operator==(const DirEntry&) const = default; };
struct FoundEntry { std::string path; std::string entry_type; std::uint64_t size = 0; bool operator==(const FoundEntry&) const = default; };
struct SearchMatch { std::string file; std::uint32_t line = 0; std::string content; bool operator==(const SearchMatch&) const = default; };

namespace res {
struct Read { std::string data; };
struct Written {};
struct Listed { std::vector<DirEntry> entries; };
struct Statted { bool exists = false; bool is_dir = false; bool is_file = false; std::uint64_t size = 0; };
struct CreatedDir { bool created = false; };
struct Deleted {};
struct Renamed {};
// `depth_limit`: not 0 when the walk left out folders nested deeper than that many levels below
// its root (kMaxWalkDepth); such an answer carries it after its record (kWalkLimitMark).
struct Searched { std::vector<SearchMatch> matches; std::uint32_t depth_limit = 0; };
struct Found { std::vector<FoundEntry> entries; std::uint32_t depth_limit = 0; };
struct Denied { DenyReason reason = DenyReason::BadToken; };
struct IoError { std::string msg; };
// `created` false: an entry of that name was there (a file, a folder or a link); nothing changed.
struct CreatedNew { bool created = false; };
}  // namespace res

using FsOpResult = std::variant<res::Read, res::Written, res::Listed, res::Statted, res::CreatedDir, res::Deleted,
                                res::Renamed, res::Searched, res::Found, res::Denied, res::IoError, res::CreatedNew>;
// The answer of a request with `no_links` whose path met a link (FsOpRequest).
bool is_link_refusal(const FsOpResult& r);
// The diagnostic text: Written, Statted { exists: true, is_dir: false, ... }, ...
std::string describe(const FsOpResult& r);

struct Handshake {
  std::string agent_id;
  std::string session_id;
  Whitelist whitelist;
};
struct HandshakeAck {
  SnapshotId snapshot_id{};
  bool ok = false;
  std::optional<std::string> error;
};
struct FsOpRequest {
  std::string token;
  FsOp op;
  // The child opens the path without following any link on its way (the last component
  // included) and answers a link it meets with ELOOP, carrying no record: an answer that may only
  // name the path as written. On the wire it follows the operation as kNoLinksMark and a 1; when
  // false nothing follows, so such a request is byte for byte the one without the field.
  bool no_links = false;
};
inline constexpr std::uint32_t kNoLinksMark = 0x4B4E4C51;  // "QLNK" read as little-endian bytes
// How many levels below its root a walk over a tree enters (search, find, recursive listing,
// copy): a tree an agent made thousands of levels deep is walked that far, and the answer says
// so, instead of the walk running out of stack or descriptors.
inline constexpr std::uint32_t kMaxWalkDepth = 256;
// A walk's answer that left deeper folders out carries, after its record, this mark and the
// limit (u32 each); any other answer ends with its record, byte for byte as without the field.
inline constexpr std::uint32_t kWalkLimitMark = 0x4D4C5751;  // "QWLM" read as little-endian bytes
struct FsOpResponse {
  FsOpResult result;
  std::optional<FsAuditRecord> audit;
};
struct ShellExecHandshake {
  Whitelist whitelist;
  std::string command;
  std::optional<std::string> cwd;
  std::vector<std::pair<std::string, std::string>> env;
  bool pty = false;
};
struct ShellExecAck {
  bool ok = false;
  std::optional<std::string> error;
  bool sandbox_applied = true;
};

// Bodies. Encoding fails only for a text that is not UTF-8 ("path contains invalid UTF-8
// characters"); decoding ignores bytes after a complete message.
template <class M>
Result<std::string> encode_body(const M& msg);
template <class M>
Result<M> decode_body(std::string_view body);

// A body as the pieces it is sent in, so that a read's content goes from the answer to the lane
// or the socket without being copied into an encoded string first. Joined in order, the pieces
// are exactly `encode_body` of the same message.
struct BodyPieces {
  std::string head;
  std::string_view content;  // the read content, borrowed from the message (empty otherwise)
  std::string tail;
  std::size_t size() const { return head.size() + content.size() + tail.size(); }
};
Result<BodyPieces> encode_body_pieces(const FsOpResponse& msg);
// The head and tail of a read answer whose content, `content` bytes, lies elsewhere (written in
// place by the caller); `content` of the pieces is left empty. The pieces joined around that
// content are encode_body of the answer Read{content} with `audit`.
Result<BodyPieces> encode_read_answer_around(std::size_t content, const std::optional<FsAuditRecord>& audit);

// A body taken in two parts: its first `head` bytes (fewer when the body is shorter) and the rest.
struct SplitBody {
  std::string head;
  std::string rest;
};
// How many bytes of an answer come before a read's content: the result's variant index and the
// content's length. An answer's body taken split there lets the decoder keep the rest's buffer as
// the content, trimmed of what follows it, instead of copying the content out.
inline constexpr std::size_t kAnswerHeadBytes = 4 + 8;
// The same message as `decode_body<FsOpResponse>` of the joined parts.
Result<FsOpResponse> decode_response(SplitBody body);

// One frame on a blocking stream descriptor. `deadline` bounds the wait for the whole frame.
template <class M>
IoResult<void> write_msg(int fd, const M& msg);
template <class M>
IoResult<M> read_msg(int fd, std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The low-level pieces of the two above.
IoResult<void> write_frame(int fd, std::string_view body);
IoResult<std::string> read_frame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline);
// A frame whose body is the pieces joined; and a frame's body taken split after `head` bytes.
IoResult<void> write_frame(int fd, const BodyPieces& body);
IoResult<SplitBody> read_frame_split(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                     std::size_t head);

// Waits until `fd` is readable (poll), up to the deadline (forever without one).
IoResult<void> wait_readable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline);

// The same frames with a descriptor passed beside the first byte (SCM_RIGHTS): the writer sends
// `passed` with the frame; the reader takes the first descriptor that comes with the frame's
// bytes into `passed` (close-on-exec) and closes any others. On a descriptor that is not a socket
// the reader reads the frame alone.
IoResult<void> write_frame_passing_fd(int fd, std::string_view body, int passed);
IoResult<std::string> read_frame_taking_fd(int fd, int* passed);

// "<description> (os error N)".
std::string os_error_text(int err);

}  // namespace quillmere::executor
