/*
 * Turns the messages exchanged with the executor into bytes and back, and carries them over a
 * descriptor as frames: a four-byte length, lowest byte first, then a body of at most
 * kMaxFrameBody bytes. write_msg passes a message through encode_body and the `enc` overload of
 * its type to write_frame; read_msg goes back through read_frame and decode_body to the matching
 * `dec`. The body names no fields, so `enc` and `dec` of a type must agree on their order. File
 * content in a read answer has its own route: it is sent from where it lies between two small
 * pieces, and on arrival it can keep the buffer it was read into.
 */
#include "executor/protocol.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>

#include <fmt/format.h>

namespace quillmere::executor {

using security::WireReader;
using security::WireWriter;

namespace {

// The one error of encoding: it is also returned when another text, such as a query or a command,
// is refused.
constexpr const char* kBadUtf8 = "path contains invalid UTF-8 characters";

// Encoding: each put returns false on text that is not UTF-8.
struct Enc {
  WireWriter w;
  // Stays false after the first refused text. Later texts are then skipped while numbers are still
  // written, so the buffer is unusable and `ok` must be checked before it is taken.
  bool ok = true;
  void text(const std::string& s) { ok = ok && w.text(s); }
  void u8b(bool b) { w.boolean(b); }
  void u32(std::uint32_t v) { w.u32(v); }
  void u64(std::uint64_t v) { w.u64(v); }
};

// Declares `var` in the enclosing scope and returns its error from the enclosing function. It
// expands to several statements, so it cannot be the body of an `if` without braces, and a name
// can be used once per scope; hence the braces around the cases below.
#define TRY(var, expr)                  \
  auto var = (expr);                    \
  if (!var) return fail(var.error())

// A boolean, then the text only if it is true, so an absent text and an empty one stay distinct.
Result<std::optional<std::string>> opt_text(WireReader& r) {
  TRY(present, r.boolean());
  if (!*present) return std::optional<std::string>{};
  TRY(t, r.text());
  return std::optional<std::string>(std::move(*t));
}

void put_opt_text(Enc& e, const std::optional<std::string>& t) {
  e.u8b(t.has_value());
  if (t) e.text(*t);
}

// Reads an element count and refuses one that the remaining bytes cannot hold, before a loop
// starts to fill a vector. `min_elem` is the smallest encoded size of an element: with 100 bytes
// left and 24 per element, 4 passes and 5 fails. Dividing instead of multiplying keeps a huge
// count from overflowing.
Result<std::uint64_t> count(WireReader& r, std::size_t min_elem) {
  TRY(n, r.u64());
  if (min_elem > 0 && *n > r.remaining() / min_elem) return fail("unexpected end of input");
  return *n;
}

// The index of the alternative in FsOp is its tag on the wire, so reordering the variant changes
// the protocol. A new operation goes at its end and needs a case in dec_op.
void enc_op(Enc& e, const FsOp& op) {
  e.u32(static_cast<std::uint32_t>(op.index()));
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Write> || std::is_same_v<T, op::CreateNew>) {
          e.text(o.path);
          e.w.bytes(o.data);
        } else if constexpr (std::is_same_v<T, op::Rename>) {
          e.text(o.from);
          e.text(o.to);
        } else if constexpr (std::is_same_v<T, op::Search>) {
          e.text(o.root);
          e.text(o.query);
          e.u8b(o.case_sensitive);
          e.u8b(o.fixed_strings);
          e.u64(o.includes.size());
          for (const auto& i : o.includes) e.text(i);
          e.u64(o.max_results);
        } else if constexpr (std::is_same_v<T, op::Find>) {
          e.text(o.root);
          e.text(o.pattern);
          e.text(o.file_type);
          e.u8b(o.max_depth.has_value());
          if (o.max_depth) e.u64(*o.max_depth);
          e.u64(o.max_results);
        } else {
          // The remaining operations (Read, List, Stat, CreateDir, Delete) consist of a path
          // alone.
          e.text(o.path);
        }
      },
      op);
}

Result<FsOp> dec_op(WireReader& r) {
  // The bound must grow with FsOp: the default branch takes whatever index has no case of its own
  // as Find.
  TRY(idx, r.variant(10, "FsOp"));
  switch (*idx) {
    case 0: { TRY(p, r.text()); return FsOp{op::Read{std::move(*p)}}; }
    case 1: { TRY(p, r.text()); TRY(d, r.bytes()); return FsOp{op::Write{std::move(*p), std::move(*d)}}; }
    case 2: { TRY(p, r.text()); return FsOp{op::List{*p}}; }
    case 3: { TRY(p, r.text()); return FsOp{op::Stat{*p}}; }
    case 4: { TRY(p, r.text()); return FsOp{op::CreateDir{*p}}; }
    case 5: { TRY(p, r.text()); return FsOp{op::Delete{*p}}; }
    case 6: { TRY(f, r.text()); TRY(t, r.text()); return FsOp{op::Rename{*f, *t}}; }
    case 7: {
      op::Search s;
      TRY(root, r.text()); s.root = *root;
      TRY(q, r.text()); s.query = *q;
      TRY(cs, r.boolean()); s.case_sensitive = *cs;
      TRY(fx, r.boolean()); s.fixed_strings = *fx;
      // An include takes at least the 8 bytes of its text's length.
      TRY(n, count(r, 8));
      for (std::uint64_t i = 0; i < *n; ++i) { TRY(t, r.text()); s.includes.push_back(*t); }
      TRY(m, r.u64()); s.max_results = *m;
      return FsOp{std::move(s)};
    }
    case 9: { TRY(p, r.text()); TRY(d, r.bytes()); return FsOp{op::CreateNew{std::move(*p), std::move(*d)}}; }
    default: {  // 8
      op::Find f;
      TRY(root, r.text()); f.root = *root;
      TRY(p, r.text()); f.pattern = *p;
      TRY(ft, r.text()); f.file_type = *ft;
      TRY(present, r.boolean());
      if (*present) { TRY(d, r.u64()); f.max_depth = *d; }
      TRY(m, r.u64()); f.max_results = *m;
      return FsOp{std::move(f)};
    }
  }
}

// Tagged by index like enc_op. Written, Deleted and Renamed have no branch because the tag says it
// all. The depth limit of a walk is not written here: it follows the audit record, at the end of
// the response.
void enc_result(Enc& e, const FsOpResult& res) {
  e.u32(static_cast<std::uint32_t>(res.index()));
  std::visit(
      [&](const auto& o) {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, res::Read>) {
          e.w.bytes(o.data);
        } else if constexpr (std::is_same_v<T, res::Listed>) {
          e.u64(o.entries.size());
          for (const auto& d : o.entries) { e.text(d.name); e.u8b(d.is_dir); e.u64(d.size); }
        } else if constexpr (std::is_same_v<T, res::Statted>) {
          e.u8b(o.exists); e.u8b(o.is_dir); e.u8b(o.is_file); e.u64(o.size);
        } else if constexpr (std::is_same_v<T, res::CreatedDir> || std::is_same_v<T, res::CreatedNew>) {
          e.u8b(o.created);
        } else if constexpr (std::is_same_v<T, res::Searched>) {
          e.u64(o.matches.size());
          for (const auto& m : o.matches) { e.text(m.file); e.u32(m.line); e.text(m.content); }
        } else if constexpr (std::is_same_v<T, res::Found>) {
          e.u64(o.entries.size());
          for (const auto& f : o.entries) { e.text(f.path); e.text(f.entry_type); e.u64(f.size); }
        } else if constexpr (std::is_same_v<T, res::Denied>) {
          e.u32(static_cast<std::uint32_t>(o.reason));
        } else if constexpr (std::is_same_v<T, res::IoError>) {
          e.text(o.msg);
        }
      },
      res);
}

Result<FsOpResult> dec_result(WireReader& r) {
  TRY(idx, r.variant(12, "FsOpResult"));
  switch (*idx) {
    case 0: { TRY(d, r.bytes()); return FsOpResult{res::Read{std::move(*d)}}; }
    case 1: return FsOpResult{res::Written{}};
    case 2: {
      // The smallest entry has an empty name: 8 bytes of text length, 1 for the boolean, 8 for the
      // size.
      TRY(n, count(r, 17));
      res::Listed l;
      for (std::uint64_t i = 0; i < *n; ++i) {
        TRY(name, r.text()); TRY(dir, r.boolean()); TRY(size, r.u64());
        l.entries.push_back({*name, *dir, *size});
      }
      return FsOpResult{std::move(l)};
    }
    case 3: {
      TRY(a, r.boolean()); TRY(b, r.boolean()); TRY(c, r.boolean()); TRY(s, r.u64());
      return FsOpResult{res::Statted{*a, *b, *c, *s}};
    }
    case 4: { TRY(c, r.boolean()); return FsOpResult{res::CreatedDir{*c}}; }
    case 5: return FsOpResult{res::Deleted{}};
    case 6: return FsOpResult{res::Renamed{}};
    case 7: {
      // Two empty texts and the line number: 8 + 4 + 8.
      TRY(n, count(r, 20));
      res::Searched s;
      for (std::uint64_t i = 0; i < *n; ++i) {
        TRY(f, r.text()); TRY(l, r.u32()); TRY(c, r.text());
        s.matches.push_back({*f, *l, *c});
      }
      return FsOpResult{std::move(s)};
    }
    case 8: {
      // Two empty texts and the size: 8 + 8 + 8.
      TRY(n, count(r, 24));
      res::Found fo;
      for (std::uint64_t i = 0; i < *n; ++i) {
        TRY(p, r.text()); TRY(t, r.text()); TRY(s, r.u64());
        fo.entries.push_back({*p, *t, *s});
      }
      return FsOpResult{std::move(fo)};
    }
    case 9: { TRY(reason, security::decode_deny_reason(r)); return FsOpResult{res::Denied{*reason}}; }
    case 10: { TRY(m, r.text()); return FsOpResult{res::IoError{*m}}; }
    // Index 11. An alternative added to FsOpResult needs a higher bound above and a case of its
    // own, or it would be decoded as CreatedNew.
    default: { TRY(c, r.boolean()); return FsOpResult{res::CreatedNew{*c}}; }
  }
}

void enc(Enc& e, const Handshake& m) {
  e.text(m.agent_id);
  e.text(m.session_id);
  if (!security::encode_whitelist(e.w, m.whitelist)) e.ok = false;
}
void enc(Enc& e, const HandshakeAck& m) {
  // Written without a length; the decoder takes exactly 32 bytes.
  e.w.raw(m.snapshot_id);
  e.u8b(m.ok);
  put_opt_text(e, m.error);
}
void enc(Enc& e, const FsOpRequest& m) {
  e.text(m.token);
  enc_op(e, m.op);
  // Written only when set, so a request without it ends with the operation, and the decoder leaves
  // no_links false.
  if (m.no_links) {
    e.u32(kNoLinksMark);
    e.u8b(true);
  }
}
// 0 stands both for an answer that is no walk and for a walk with no limit to report; in either
// case nothing is appended to the response.
std::uint32_t walk_limit_of(const FsOpResult& r) {
  if (const auto* s = std::get_if<res::Searched>(&r)) return s->depth_limit;
  if (const auto* f = std::get_if<res::Found>(&r)) return f->depth_limit;
  return 0;
}

void enc(Enc& e, const FsOpResponse& m) {
  enc_result(e, m.result);
  e.u8b(m.audit.has_value());
  if (m.audit && !security::encode_audit_record(e.w, *m.audit)) e.ok = false;
  if (const std::uint32_t limit = walk_limit_of(m.result); limit != 0) {
    e.u32(kWalkLimitMark);
    e.u32(limit);
  }
}
void enc(Enc& e, const ShellExecHandshake& m) {
  if (!security::encode_whitelist(e.w, m.whitelist)) e.ok = false;
  e.text(m.command);
  put_opt_text(e, m.cwd);
  e.u64(m.env.size());
  for (const auto& [k, v] : m.env) { e.text(k); e.text(v); }
  e.u8b(m.pty);
}
void enc(Enc& e, const ShellExecAck& m) {
  e.u8b(m.ok);
  put_opt_text(e, m.error);
  e.u8b(m.sandbox_applied);
}

// The pointer only selects the overload by message type. decode_body passes null, so no `dec` may
// read through it.
Result<Handshake> dec(WireReader& r, Handshake*) {
  Handshake m;
  TRY(a, r.text()); m.agent_id = *a;
  TRY(s, r.text()); m.session_id = *s;
  TRY(w, security::decode_whitelist(r)); m.whitelist = *w;
  return m;
}
Result<HandshakeAck> dec(WireReader& r, HandshakeAck*) {
  HandshakeAck m;
  TRY(s, r.fixed<32>()); m.snapshot_id = *s;
  TRY(ok, r.boolean()); m.ok = *ok;
  TRY(e, opt_text(r)); m.error = *e;
  return m;
}
Result<FsOpRequest> dec(WireReader& r, FsOpRequest*) {
  TRY(t, r.text());
  TRY(o, dec_op(r));
  FsOpRequest m{std::move(*t), std::move(*o)};
  // Bytes after the operation are ignored, as after any complete message, unless they begin
  // with the mark and a 1.
  if (r.remaining() >= 5) {
    WireReader ext = r;
    auto mark = ext.u32();
    auto flag = ext.u8();
    m.no_links = mark && flag && *mark == kNoLinksMark && *flag == 1;
  }
  return m;
}
Result<FsOpResponse> dec(WireReader& r, FsOpResponse*) {
  TRY(res, dec_result(r));
  FsOpResponse m{std::move(*res), std::nullopt};
  TRY(present, r.boolean());
  if (*present) { TRY(a, security::decode_audit_record(r)); m.audit = std::move(*a); }
  // Bytes after the record are ignored unless they are the walk's limit (a walk's answer only).
  if (r.remaining() >= 8) {
    WireReader ext = r;
    auto mark = ext.u32();
    auto limit = ext.u32();
    if (mark && limit && *mark == kWalkLimitMark) {
      if (auto* s = std::get_if<res::Searched>(&m.result)) s->depth_limit = *limit;
      if (auto* f = std::get_if<res::Found>(&m.result)) f->depth_limit = *limit;
    }
  }
  return m;
}
Result<ShellExecHandshake> dec(WireReader& r, ShellExecHandshake*) {
  ShellExecHandshake m;
  TRY(w, security::decode_whitelist(r)); m.whitelist = *w;
  TRY(c, r.text()); m.command = *c;
  TRY(cwd, opt_text(r)); m.cwd = *cwd;
  // A variable takes at least two text lengths, 8 + 8.
  TRY(n, count(r, 16));
  for (std::uint64_t i = 0; i < *n; ++i) { TRY(k, r.text()); TRY(v, r.text()); m.env.emplace_back(*k, *v); }
  TRY(p, r.boolean()); m.pty = *p;
  return m;
}
Result<ShellExecAck> dec(WireReader& r, ShellExecAck*) {
  ShellExecAck m;
  TRY(ok, r.boolean()); m.ok = *ok;
  TRY(e, opt_text(r)); m.error = *e;
  TRY(s, r.boolean()); m.sandbox_applied = *s;
  return m;
}

std::string quoted(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') { out += '\\'; out += static_cast<char>(c); }
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else if (c < 0x20) out += fmt::format("\\u{{{:x}}}", c);
    else out += static_cast<char>(c);
  }
  return out + "\"";
}

template <class T, class F>
std::string list(const std::vector<T>& v, F each) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + each(v[i]);
  return out + "]";
}

std::string b(bool v) { return v ? "true" : "false"; }

}  // namespace

// Works only while the enumerators of FsOpKind follow the order of the alternatives in FsOp.
FsOpKind fs_op_kind(const FsOp& op) { return static_cast<FsOpKind>(op.index()); }

// The reference points into `op` and lives no longer than it does. For a Rename this is the
// source; the target is not reported.
const std::string& fs_op_path(const FsOp& op) {
  return std::visit(
      [](const auto& o) -> const std::string& {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, op::Rename>) return o.from;
        else if constexpr (std::is_same_v<T, op::Search> || std::is_same_v<T, op::Find>) return o.root;
        else return o.path;
      },
      op);
}

// A refused link has no result type of its own: it is an IoError whose message is exactly the text
// for ELOOP. Whoever reports one must pass that text on unchanged, since a prefix or suffix makes
// this return false.
bool is_link_refusal(const FsOpResult& r) {
  const auto* e = std::get_if<res::IoError>(&r);
  return e != nullptr && e->msg == os_error_text(ELOOP);
}

std::string describe(const FsOpResult& r) {
  return std::visit(
      [](const auto& o) -> std::string {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, res::Read>) {
          // Copied to unsigned so that byte 0xff prints as 255, not -1; the content "hi" prints as
          // [104, 105].
          std::vector<unsigned char> bytes(o.data.begin(), o.data.end());
          return "Read { data: " + list(bytes, [](unsigned char c) { return std::to_string(c); }) + " }";
        } else if constexpr (std::is_same_v<T, res::Written>) return "Written";
        else if constexpr (std::is_same_v<T, res::Listed>)
          return "Listed { entries: " + list(o.entries, [](const DirEntry& d) {
                   return fmt::format("DirEntry {{ name: {}, is_dir: {}, size: {} }}", quoted(d.name), b(d.is_dir), d.size);
                 }) + " }";
        else if constexpr (std::is_same_v<T, res::Statted>)
          return fmt::format("Statted {{ exists: {}, is_dir: {}, is_file: {}, size: {} }}", b(o.exists), b(o.is_dir),
                             b(o.is_file), o.size);
        else if constexpr (std::is_same_v<T, res::CreatedDir>) return fmt::format("CreatedDir {{ created: {} }}", b(o.created));
        else if constexpr (std::is_same_v<T, res::Deleted>) return "Deleted";
        else if constexpr (std::is_same_v<T, res::Renamed>) return "Renamed";
        else if constexpr (std::is_same_v<T, res::Searched>)
          return "Searched { matches: " + list(o.matches, [](const SearchMatch& m) {
                   return fmt::format("SearchMatch {{ file: {}, line: {}, content: {} }}", quoted(m.file), m.line, quoted(m.content));
                 }) + " }";
        else if constexpr (std::is_same_v<T, res::Found>)
          return "Found { entries: " + list(o.entries, [](const FoundEntry& f) {
                   return fmt::format("FoundEntry {{ path: {}, entry_type: {}, size: {} }}", quoted(f.path),
                                      quoted(f.entry_type), f.size);
                 }) + " }";
        else if constexpr (std::is_same_v<T, res::Denied>)
          return fmt::format("Denied {{ reason: {} }}", security::deny_reason_name(o.reason));
        else if constexpr (std::is_same_v<T, res::CreatedNew>) return fmt::format("CreatedNew {{ created: {} }}", b(o.created));
        else return "IoError { msg: " + quoted(o.msg) + " }";
      },
      r);
}

namespace {

// The size of the file content a message carries, if any: the body is made that large at once.
std::size_t payload_size(const FsOpRequest& m) {
  if (const auto* w = std::get_if<op::Write>(&m.op)) return w->data.size();
  if (const auto* c = std::get_if<op::CreateNew>(&m.op)) return c->data.size();
  return 0;
}
std::size_t payload_size(const FsOpResponse& m) {
  if (const auto* r = std::get_if<res::Read>(&m.result)) return r->data.size();
  return 0;
}
// Taken by the messages without file content: for a request or a response, the plain overloads
// above are preferred to a template.
template <class M>
std::size_t payload_size(const M&) {
  return 0;
}

}  // namespace

template <class M>
Result<std::string> encode_body(const M& msg) {
  Enc e;
  // The extra 1024 bytes are for the fields around the content. Longer fields only make the buffer
  // grow again.
  if (const std::size_t payload = payload_size(msg); payload > 0) e.w.reserve(payload + 1024);
  enc(e, msg);
  if (!e.ok) return fail(kBadUtf8);
  return e.w.take();
}

// Bytes left over after the message are not an error here.
template <class M>
Result<M> decode_body(std::string_view body) {
  WireReader r(body);
  return dec(r, static_cast<M*>(nullptr));
}

// For a read answer, `content` refers to the bytes inside `msg`, so `msg` must stay alive and
// unchanged until the pieces are written. Other answers are encoded whole into the head.
Result<BodyPieces> encode_body_pieces(const FsOpResponse& msg) {
  const auto* read = std::get_if<res::Read>(&msg.result);
  if (read == nullptr) {
    auto whole = encode_body(msg);
    if (!whole) return fail(whole.error());
    return BodyPieces{std::move(*whole), {}, {}};
  }
  auto pieces = encode_read_answer_around(read->data.size(), msg.audit);
  if (pieces) pieces->content = read->data;
  return pieces;
}

// The result has a gap where the content belongs. The head already announces `content` bytes, so a
// caller that puts the content there must supply exactly that many, or the reader will look for
// the audit flag in the wrong place.
Result<BodyPieces> encode_read_answer_around(std::size_t content, const std::optional<FsAuditRecord>& audit) {
  // As enc_result and enc above, with the content left where it is.
  WireWriter head;
  static_assert(std::is_same_v<std::variant_alternative_t<0, FsOpResult>, res::Read>);
  head.u32(0);  // the index of Read
  head.u64(content);
  Enc tail;
  tail.u8b(audit.has_value());
  if (audit && !security::encode_audit_record(tail.w, *audit)) tail.ok = false;
  if (!tail.ok) return fail(kBadUtf8);
  return BodyPieces{head.take(), {}, tail.w.take()};
}

// Splits off a read answer without copying its content. With a length of 100 and a rest of 130
// bytes, the audit part is decoded from the last 30, then the rest is cut to 100 and moved into
// the result. The decoding must come first, because its reader looks into that same buffer.
Result<FsOpResponse> decode_response(SplitBody body) {
  if (body.head.size() == kAnswerHeadBytes) {
    WireReader head(body.head);
    auto index = head.u32();
    auto length = head.u64();
    // The length comes from the peer: beyond the rest's size, substr would throw. Such a body
    // takes the general path below, where the ordinary decoder judges it.
    if (index && length && *index == 0 && *length <= body.rest.size()) {
      // A read answer: what follows the content is decoded in place, then the content keeps the
      // rest's buffer.
      const auto n = static_cast<std::size_t>(*length);
      WireReader r(std::string_view(body.rest).substr(n));
      FsOpResponse m{res::Read{}, std::nullopt};
      TRY(present, r.boolean());
      if (*present) { TRY(a, security::decode_audit_record(r)); m.audit = std::move(*a); }
      body.rest.resize(n);
      std::get<res::Read>(m.result).data = std::move(body.rest);
      return m;
    }
  }
  // Another kind of answer, or a head of another size: joined again and decoded as a whole.
  body.head.append(body.rest);
  return decode_body<FsOpResponse>(body.head);
}

// ENOENT gives "No such file or directory (os error 2)" on Linux. is_link_refusal compares against
// this format, so both sides must build the text here.
std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

IoResult<void> write_frame(int fd, const BodyPieces& body) {
  const std::size_t size = body.size();
  // Checked before the first byte goes out, so a body that is too large leaves the stream at a
  // frame boundary and the connection usable.
  if (size > kMaxFrameBody)
    return std::unexpected(IoError{IoError::Kind::Other, fmt::format("frame body of {} bytes exceeds the limit of {}", size, kMaxFrameBody)});
  WireWriter head;
  head.u32(static_cast<std::uint32_t>(size));
  const std::string length = head.take();
  // The length and the pieces in one gathered write; a short write goes on from where it ended.
  iovec iov[4] = {{const_cast<char*>(length.data()), length.size()},
                  {const_cast<char*>(body.head.data()), body.head.size()},
                  {const_cast<char*>(body.content.data()), body.content.size()},
                  {const_cast<char*>(body.tail.data()), body.tail.size()}};
  iovec* next = iov;
  int left = 4;
  bool socket = true;
  while (left > 0) {
    // Pieces may be empty, as head and tail are when a plain body is sent.
    if (next->iov_len == 0) {
      ++next;
      --left;
      continue;
    }
    ssize_t n;
    if (socket) {
      msghdr msg{};
      msg.msg_iov = next;
      msg.msg_iovlen = static_cast<size_t>(left);
      // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end
      // the process. A descriptor that is not a socket answers ENOTSOCK once, and the rest of the
      // frame goes through writev.
      n = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
      if (n < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
    } else {
      n = ::writev(fd, next, left);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    auto done = static_cast<size_t>(n);
    // Drops the pieces sent in full and moves into the one sent in part. With pieces of 4, 12, 100
    // and 20 bytes and 50 written, the first two are dropped and the third goes on 34 bytes in,
    // with 66 left.
    while (left > 0 && done >= next->iov_len) {
      done -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + done;
      next->iov_len -= done;
    }
  }
  return {};
}

IoResult<void> write_frame(int fd, std::string_view body) { return write_frame(fd, BodyPieces{{}, body, {}}); }

// Waits until `fd` is readable, up to the deadline (forever without one).
IoResult<void> wait_readable(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int wait_ms = -1;
    if (deadline) {
      // Rounded up: 0.4 ms left becomes 1 ms, where rounding down would give 0 and time out early.
      // The time left is worked out again on each pass, so a signal that interrupts poll does not
      // extend the wait.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::unexpected(IoError{IoError::Kind::TimedOut, "timed out waiting for the executor"});
      // The cap keeps the value within an int, at about 12 days; a longer wait simply goes round
      // the loop again.
      wait_ms = static_cast<int>(std::min<long long>(left.count(), 1 << 30));
    }
    pollfd p{fd, POLLIN, 0};
    int pr = ::poll(&p, 1, wait_ms);
    if (pr < 0 && errno != EINTR) return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    // A hang-up or an error on the descriptor also counts as readable; the read that follows
    // reports it.
    if (pr > 0) return {};
  }
}

namespace {

// How long a reader keeps asking an empty socket before it sleeps in poll. The answer to a small
// operation, and the next request of a tool that makes several, come within tens of
// microseconds, and waking a sleeping process costs about as much again; a wait that lasts
// longer (a long search, the parent between tool calls) sleeps after this much, so an idle child
// costs nothing. Kept short: on a machine with more runnable work than processors, a long spin
// holds a processor the peer needs (measured: 150 us made a loaded machine's exchange slower,
// 30 to 50 us kept the gain).
constexpr auto kSpinBeforeSleep = std::chrono::microseconds(50);

// On a socket, what has arrived is taken at once and only an empty socket is waited for: first
// by asking again for a short while, then in poll. A reader blocked in read() would also be
// woken each time the peer takes its own bytes (the stream tells writers that room was freed),
// an extra wake-up per message.
IoResult<void> read_exact(int fd, char* buf, size_t len, std::optional<std::chrono::steady_clock::time_point> deadline) {
  size_t done = 0;
  bool socket = true;
  // Set at the first empty answer and not renewed, so one call spins for a single 50 us window
  // however many pieces the data comes in.
  std::optional<std::chrono::steady_clock::time_point> spin_until;
  while (done < len) {
    ssize_t n = -1;
    if (socket) {
      // MSG_DONTWAIT affects this call alone and leaves the descriptor's own mode as it is. Data
      // already there is taken even after the deadline, which counts only once the socket is
      // empty.
      n = ::recv(fd, buf + done, len - done, MSG_DONTWAIT);
      if (n < 0 && errno == ENOTSOCK) {
        socket = false;
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        const auto now = std::chrono::steady_clock::now();
        if (!spin_until) spin_until = now + kSpinBeforeSleep;
        if (now < *spin_until && (!deadline || now < *deadline)) {
          __builtin_ia32_pause();
          continue;
        }
        // Also reached when the deadline passes during the spin; wait_readable then returns
        // TimedOut at once.
        if (auto st = wait_readable(fd, deadline); !st) return st;
        continue;
      }
    } else {
      // A plain read blocks, so a deadline can only be kept by waiting in poll before each one.
      if (deadline)
        if (auto st = wait_readable(fd, deadline); !st) return st;
      n = ::read(fd, buf + done, len - done);
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    // The peer closed before `len` bytes came, be it at the first byte or in the middle; the error
    // is the same for both.
    if (n == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"});
    done += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

// Reads one frame into two buffers, the first `head` bytes apart from the rest. The deadline is a
// point in time, so the three reads share it. After a failure part of a frame may be consumed, and
// the next read would not start at a length.
IoResult<SplitBody> read_frame_split(int fd, std::optional<std::chrono::steady_clock::time_point> deadline,
                                     std::size_t head) {
  char length[4];
  if (auto st = read_exact(fd, length, 4, deadline); !st) return std::unexpected(st.error());
  std::uint32_t n = 0;
  // Bytes 05 01 00 00 give 5 + 256 = 261. The cast to unsigned char keeps a byte from 0x80 up from
  // setting the higher bits.
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(length[i])) << (8 * i);
  // Checked before the buffers are allocated, since the length is whatever the peer sent.
  if (n > kMaxFrameBody)
    return std::unexpected(IoError{IoError::Kind::Other, fmt::format("frame body of {} bytes exceeds the limit of {}", n, kMaxFrameBody)});
  // A frame shorter than `head` goes entirely into the head: 7 bytes with a head of 12 give 7 and
  // an empty rest.
  const std::size_t h = std::min<std::size_t>(head, n);
  SplitBody body{std::string(h, '\0'), std::string(n - h, '\0')};
  if (auto st = read_exact(fd, body.head.data(), h, deadline); !st) return std::unexpected(st.error());
  if (auto st = read_exact(fd, body.rest.data(), n - h, deadline); !st) return std::unexpected(st.error());
  return body;
}

IoResult<std::string> read_frame(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto body = read_frame_split(fd, deadline, 0);
  if (!body) return std::unexpected(body.error());
  return std::move(body->rest);
}

// The receiver gets a descriptor of its own for the same open file; `passed` stays open here and
// remains the caller's to close. The frame is joined into one buffer so that the descriptor can go
// out with its first bytes. On a stream socket a descriptor needs at least one byte of data to
// travel with, and the length alone provides four.
IoResult<void> write_frame_passing_fd(int fd, std::string_view body, int passed) {
  if (body.size() > kMaxFrameBody)
    return std::unexpected(IoError{IoError::Kind::Other, fmt::format("frame body of {} bytes exceeds the limit of {}", body.size(), kMaxFrameBody)});
  WireWriter head;
  head.u32(static_cast<std::uint32_t>(body.size()));
  std::string frame = head.take();
  frame.append(body);
  // The descriptor rides with the first send; what is left goes as plain bytes.
  iovec iov{frame.data(), frame.size()};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  // Copied bytewise because the data area of a control message need not be aligned for an int.
  std::memcpy(CMSG_DATA(c), &passed, sizeof(int));
  ssize_t n;
  // The empty body is intended: only an interrupted call is repeated, and then nothing was sent,
  // so the descriptor goes along again.
  while ((n = ::sendmsg(fd, &msg, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  if (n < 0) return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
  if (static_cast<size_t>(n) == frame.size()) return {};
  // The rest, as write_frame sends a whole frame.
  size_t done = static_cast<size_t>(n);
  // Sent without control data; repeating it would hand over the descriptor a second time.
  while (done < frame.size()) {
    ssize_t m = ::send(fd, frame.data() + done, frame.size() - done, MSG_NOSIGNAL);
    if (m < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    done += static_cast<size_t>(m);
  }
  return {};
}

// Counterpart of write_frame_passing_fd. The length is read with recvmsg because the descriptor
// arrives with the frame's first bytes, and a plain recv would lose it; the body needs only
// read_exact. `*passed` is -1 when none came. Otherwise the caller owns it, also when this returns
// an error after the descriptor was received.
IoResult<std::string> read_frame_taking_fd(int fd, int* passed) {
  *passed = -1;
  char head[4];
  size_t got = 0;
  while (got < sizeof head) {
    iovec iov{head + got, sizeof head - got};
    // Room for more than the one descriptor expected, so that extra ones are seen and closed
    // below.
    alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    // Sets close-on-exec as the descriptor is created, leaving no moment in which a program
    // started by another thread could inherit it.
    ssize_t n = ::recvmsg(fd, &msg, MSG_CMSG_CLOEXEC);
    // A pipe cannot carry descriptors, so the whole frame is read the ordinary way. That is
    // possible only while no byte of the length has been taken.
    if (n < 0 && errno == ENOTSOCK && got == 0) return read_frame(fd, std::nullopt);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError{IoError::Kind::Os, os_error_text(errno)});
    }
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      // The length without its header, in ints: on a 64-bit system one descriptor gives (20 - 16)
      // / 4 = 1.
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int received = -1;
        std::memcpy(&received, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        // The first descriptor is kept; a further one is closed, or it would stay open with no
        // owner.
        if (*passed < 0) *passed = received;
        else ::close(received);
      }
    }
    if (n == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, "failed to fill whole buffer"});
    got += static_cast<size_t>(n);
  }
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(head[i])) << (8 * i);
  if (n > kMaxFrameBody)
    return std::unexpected(IoError{IoError::Kind::Other, fmt::format("frame body of {} bytes exceeds the limit of {}", n, kMaxFrameBody)});
  std::string body(n, '\0');
  if (auto st = read_exact(fd, body.data(), n, std::nullopt); !st) return std::unexpected(st.error());
  return body;
}

// A message that cannot be encoded returns an error of kind Other before anything is sent, so the
// connection can still be used.
template <class M>
IoResult<void> write_msg(int fd, const M& msg) {
  auto body = encode_body(msg);
  if (!body) return std::unexpected(IoError{IoError::Kind::Other, body.error()});
  return write_frame(fd, *body);
}

// The frame is read whole before it is decoded. A body that does not decode therefore gives an
// error but leaves the stream at the start of the next frame.
template <class M>
IoResult<M> read_msg(int fd, std::optional<std::chrono::steady_clock::time_point> deadline) {
  auto body = read_frame(fd, deadline);
  if (!body) return std::unexpected(body.error());
  auto msg = decode_body<M>(*body);
  if (!msg) return std::unexpected(IoError{IoError::Kind::Other, msg.error()});
  return std::move(*msg);
}

// The templates are defined in this source file, so other sources can link only against the types
// listed here. A new message needs an `enc`, a `dec` and a line below.
#define QM_INSTANTIATE(M)                                                         \
  template Result<std::string> encode_body<M>(const M&);                          \
  template Result<M> decode_body<M>(std::string_view);                            \
  template IoResult<void> write_msg<M>(int, const M&);                            \
  template IoResult<M> read_msg<M>(int, std::optional<std::chrono::steady_clock::time_point>);
QM_INSTANTIATE(Handshake)
QM_INSTANTIATE(HandshakeAck)
QM_INSTANTIATE(FsOpRequest)
QM_INSTANTIATE(FsOpResponse)
QM_INSTANTIATE(ShellExecHandshake)
QM_INSTANTIATE(ShellExecAck)
#undef QM_INSTANTIATE

}  // namespace quillmere::executor
