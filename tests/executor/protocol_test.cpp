// The executor frames and messages, byte for byte.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "executor/protocol.h"

namespace quillmere::executor {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s += static_cast<char>(v);
  return s;
}

struct Pair {
  int fd[2];
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
  ~Pair() {
    if (fd[0] >= 0) ::close(fd[0]);
    if (fd[1] >= 0) ::close(fd[1]);
  }
  std::string drain(size_t n) {
    std::string out(n, '\0');
    size_t got = 0;
    while (got < n) got += static_cast<size_t>(::read(fd[1], out.data() + got, n - got));
    return out;
  }
};

TEST(Protocol, ByteCases) {
  Pair p;
  ASSERT_TRUE(write_msg(p.fd[0], FsOpResponse{res::Statted{true, false, true, 5}, std::nullopt}));
  EXPECT_EQ(p.drain(20), bytes({0x10, 0, 0, 0, 3, 0, 0, 0, 1, 0, 1, 5, 0, 0, 0, 0, 0, 0, 0, 0}));

  auto list = encode_body(FsOpRequest{"", op::List{"/w"}});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->substr(8), bytes({2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x2F, 0x77}));

  auto written = encode_body(FsOpResponse{res::Written{}, std::nullopt});
  EXPECT_EQ(written->substr(0, 4), bytes({1, 0, 0, 0}));

  ASSERT_TRUE(write_msg(p.fd[0], ShellExecAck{true, std::nullopt, true}));
  EXPECT_EQ(p.drain(7), bytes({3, 0, 0, 0, 1, 0, 1}));

  auto hs = encode_body(Handshake{"", "", Whitelist{}});
  EXPECT_EQ(*hs, std::string(24, '\0'));
  auto ack = encode_body(HandshakeAck{SnapshotId{}, false, std::string("why")});
  EXPECT_EQ(ack->size(), 34u + 8 + 3);
}

TEST(Protocol, DecodeFaults) {
  EXPECT_FALSE(decode_body<Handshake>(""));
  EXPECT_FALSE(decode_body<FsOpResponse>(""));
  EXPECT_FALSE(decode_body<ShellExecAck>(""));
  auto good = *encode_body(FsOpRequest{"t", op::Stat{"/w"}});
  auto extra = decode_body<FsOpRequest>(good + "junk");
  ASSERT_TRUE(extra);
  EXPECT_EQ(std::get<op::Stat>(extra->op).path, "/w");
  std::string bad_op = good;
  bad_op[9] = 10;  // the op index after the 9-byte token
  EXPECT_FALSE(decode_body<FsOpRequest>(bad_op));
  EXPECT_FALSE(decode_body<FsOpResponse>(bytes({12, 0, 0, 0})));
  EXPECT_FALSE(decode_body<ShellExecAck>(bytes({2, 0, 1})));
  EXPECT_FALSE(encode_body(FsOpRequest{"", op::Read{"/\xff"}}));
  EXPECT_EQ(encode_body(FsOpRequest{"", op::Read{"/\xff"}}).error(), "path contains invalid UTF-8 characters");
  // A listing count beyond the bytes is refused without allocating.
  EXPECT_FALSE(decode_body<FsOpResponse>(bytes({2, 0, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f})));
}

// The no-links flag follows the operation as its mark and a 1; without it the request is the
// bytes it always was, and bytes after a request that are not the mark are ignored as before.
TEST(Protocol, NoLinksFlag) {
  const auto plain = *encode_body(FsOpRequest{"t", op::Read{"/w/a"}});
  EXPECT_EQ(plain, *encode_body(FsOpRequest{"t", op::Read{"/w/a"}, false}));
  EXPECT_EQ(plain.size(), 8 + 1 + 4 + 8 + 4u);
  const auto flagged = encode_body(FsOpRequest{"t", op::Read{"/w/a"}, true});
  ASSERT_TRUE(flagged);
  EXPECT_EQ(*flagged, plain + bytes({0x51, 0x4C, 0x4E, 0x4B, 1}));
  struct Case {
    std::string body;
    bool no_links;
  } cases[] = {
      {plain, false},
      {*flagged, true},
      {plain + "junk", false},
      {plain + bytes({0x51, 0x4C, 0x4E, 0x4B}), false},     // the mark cut short of its flag
      {plain + bytes({0x51, 0x4C, 0x4E, 0x4B, 0}), false},  // the mark with 0
      {plain + bytes({0x51, 0x4C, 0x4E, 0x4B, 2}), false},  // the mark with a flag that is no boolean
      {*flagged + "junk", true},
  };
  for (const auto& c : cases) {
    auto m = decode_body<FsOpRequest>(c.body);
    ASSERT_TRUE(m) << c.body.size();
    EXPECT_EQ(m->no_links, c.no_links) << c.body.size();
    EXPECT_EQ(std::get<op::Read>(m->op).path, "/w/a");
    EXPECT_EQ(*encode_body(*m), c.no_links ? *flagged : plain);
  }
  EXPECT_FALSE(decode_body<FsOpRequest>(flagged->substr(0, plain.size() - 1)));
}

TEST(Protocol, FramesOverASocket) {
  Pair p;
  // A length beyond the bound is refused before anything is allocated.
  ASSERT_EQ(::write(p.fd[1], "\xff\xff\xff\xff", 4), 4);
  auto huge = read_msg<FsOpRequest>(p.fd[0]);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, IoError::Kind::Other);
  // End of stream between frames and inside one are both unexpected ends.
  Pair q;
  ASSERT_EQ(::write(q.fd[1], "\x05\0\0\0ab", 6), 6);
  ::close(q.fd[1]);
  q.fd[1] = -1;
  auto torn = read_msg<FsOpRequest>(q.fd[0]);
  ASSERT_FALSE(torn);
  EXPECT_EQ(torn.error().kind, IoError::Kind::UnexpectedEof);
  auto again = read_msg<FsOpRequest>(q.fd[0]);
  EXPECT_EQ(again.error().kind, IoError::Kind::UnexpectedEof);
  // A deadline ends a wait for a frame that never comes.
  Pair r;
  auto late = read_msg<FsOpResponse>(r.fd[0], std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().kind, IoError::Kind::TimedOut);
  // Round trip of every operation.
  std::vector<FsOp> ops = {op::Read{"/a"}, op::Write{"/a", std::string("\0x", 2)}, op::List{"/a"}, op::Stat{"/a"},
                           op::CreateDir{"/a"}, op::Delete{"/a"}, op::Rename{"/a", "/b"},
                           op::Search{"/r", "q", true, false, {"*.rs", "x"}, 7}, op::Find{"/r", "*.md", "file", 2, 9},
                           op::CreateNew{"/a", std::string("\0y", 2)}};
  for (const auto& o : ops) {
    auto body = encode_body(FsOpRequest{"tok", o});
    ASSERT_TRUE(body);
    auto back = decode_body<FsOpRequest>(*body);
    ASSERT_TRUE(back);
    EXPECT_EQ(*encode_body(*back), *body);
    EXPECT_EQ(fs_op_kind(back->op), fs_op_kind(o));
  }
  EXPECT_EQ(fs_op_path(op::Rename{"/from", "/to"}), "/from");
  EXPECT_EQ(fs_op_path(op::Find{"/root", "", "", {}, 0}), "/root");
  EXPECT_EQ(fs_op_kind(op::CreateDir{"/x"}), FsOpKind::CreateDir);
  EXPECT_EQ(fs_op_kind(op::CreateNew{"/x", ""}), FsOpKind::CreateNew);
  // The answers an exclusive create gives, and the error text after them.
  for (const FsOpResult& res : {FsOpResult{res::CreatedNew{true}}, FsOpResult{res::CreatedNew{false}},
                                FsOpResult{res::IoError{"no"}}}) {
    auto body = encode_body(FsOpResponse{res, std::nullopt});
    ASSERT_TRUE(body);
    auto back = decode_body<FsOpResponse>(*body);
    ASSERT_TRUE(back);
    EXPECT_EQ(describe(back->result), describe(res));
  }
}

// An answer sent as pieces is the same bytes as its encoded body, and an answer taken split after
// its head decodes to the same message as the whole body: with and without a record, for the
// read answer whose content keeps the rest's buffer and for the others, which are joined.
TEST(Protocol, AnswerPiecesAndSplitBodies) {
  const auto rec = security::FsAuditRecord::allow("ada", "s1", SnapshotId{}, FsOpKind::Read, "/w/a");
  std::string binary(5000, '\0');
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = static_cast<char>(i * 31);
  const FsOpResponse answers[] = {
      {res::Read{binary}, rec},
      {res::Read{"abc"}, std::nullopt},
      {res::Read{""}, rec},
      {res::Listed{{{"a", false, 3}, {"b", true, 0}}}, rec},
      {res::Denied{DenyReason::AppScope}, rec},
      {res::Written{}, std::nullopt},  // shorter than the head
  };
  for (const auto& m : answers) {
    const std::string name = describe(m.result).substr(0, 40);
    auto whole = encode_body(m);
    auto pieces = encode_body_pieces(m);
    ASSERT_TRUE(whole && pieces) << name;
    EXPECT_EQ(pieces->head + std::string(pieces->content) + pieces->tail, *whole) << name;
    EXPECT_EQ(pieces->size(), whole->size()) << name;
    for (size_t at : {size_t{0}, kAnswerHeadBytes - 1, kAnswerHeadBytes, kAnswerHeadBytes + 1, whole->size()}) {
      const size_t h = std::min(at, whole->size());
      auto split = decode_response({whole->substr(0, h), whole->substr(h)});
      ASSERT_TRUE(split) << name << " at " << at << ": " << split.error();
      EXPECT_EQ(*encode_body(*split), *whole) << name << " at " << at;
    }
  }
  // Broken read answers fail as the whole body does: content longer than the body, the record's
  // presence byte missing or not a boolean, a record cut short.
  auto body = *encode_body(answers[0]);
  const std::string cases[] = {body.substr(0, kAnswerHeadBytes + 100), body.substr(0, kAnswerHeadBytes + binary.size()),
                               body.substr(0, kAnswerHeadBytes + binary.size()) + "\x02",
                               body.substr(0, body.size() - 1)};
  for (const auto& bad : cases) {
    ASSERT_FALSE(decode_body<FsOpResponse>(bad)) << bad.size();
    auto split = decode_response({bad.substr(0, kAnswerHeadBytes), bad.substr(kAnswerHeadBytes)});
    ASSERT_FALSE(split) << bad.size();
    EXPECT_EQ(split.error(), decode_body<FsOpResponse>(bad).error());
  }
  // A record that is not UTF-8 fails to encode as pieces as it does whole.
  auto bad_rec = rec;
  bad_rec.path = "/\xff";
  EXPECT_FALSE(encode_body_pieces(FsOpResponse{res::Read{"x"}, bad_rec}));
}

// A frame written as pieces in one gathered write arrives whole and split where asked, on a socket
// and on a pipe, for a body larger than the stream holds at once (short writes go on).
TEST(Protocol, GatheredFramesAndSplitReads) {
  std::string big(3u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 13 + 1);
  for (bool pipe_stream : {false, true}) {
    int fd[2];
    ASSERT_EQ(pipe_stream ? ::pipe(fd) : ::socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
    const BodyPieces pieces{std::string("head"), big, std::string("tail")};
    std::thread writer([&] {
      EXPECT_TRUE(write_frame(fd[1], pieces));
      EXPECT_TRUE(write_frame(fd[1], BodyPieces{{}, "ab", {}}));
    });
    auto got = read_frame_split(fd[0], std::nullopt, kAnswerHeadBytes);
    ASSERT_TRUE(got) << got.error().text;
    const std::string joined = "head" + big + "tail";
    EXPECT_EQ(got->head, joined.substr(0, kAnswerHeadBytes));
    EXPECT_TRUE(got->rest == joined.substr(kAnswerHeadBytes)) << pipe_stream;
    auto shorter = read_frame_split(fd[0], std::nullopt, kAnswerHeadBytes);  // shorter than the head
    ASSERT_TRUE(shorter);
    EXPECT_EQ(shorter->head, "ab");
    EXPECT_EQ(shorter->rest, "");
    writer.join();
    ::close(fd[0]);
    ::close(fd[1]);
  }
}

TEST(Protocol, DiagnosticText) {
  EXPECT_EQ(describe(res::Statted{true, false, true, 5}), "Statted { exists: true, is_dir: false, is_file: true, size: 5 }");
  EXPECT_EQ(describe(res::Written{}), "Written");
  EXPECT_EQ(describe(res::Listed{}), "Listed { entries: [] }");
  EXPECT_EQ(describe(res::Denied{DenyReason::AppScope}), "Denied { reason: AppScope }");
  EXPECT_EQ(describe(res::CreatedNew{false}), "CreatedNew { created: false }");
  EXPECT_EQ(describe(res::Found{{{"a \"b\"", "file", 1}}}),
            "Found { entries: [FoundEntry { path: \"a \\\"b\\\"\", entry_type: \"file\", size: 1 }] }");
}

}  // namespace
}  // namespace quillmere::executor
