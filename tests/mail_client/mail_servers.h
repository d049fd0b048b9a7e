// The mail servers the real mail client talks to in tests: the real IMAP server (dovecot's imap
// process, one per connection, serving a fixture Maildir and greeting the client as already
// logged in, so no password has to be stored in the client's profile) and an SMTP sink that
// accepts every mail and keeps it.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

namespace quillmere::mail_client::testing {

inline constexpr const char* kImapServer = "/usr/lib/dovecot/imap";

// A loopback listening socket on a free port.
inline int listen_loopback(std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(a.sin_port);
  return fd;
}

// Calls `serve(connection)` for each connection until stopped.
class Listener {
 public:
  template <class Serve>
  bool start(Serve serve) {
    fd_ = listen_loopback(port_);
    if (fd_ < 0) return false;
    thread_ = std::thread([this, serve] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c >= 0) serve(c);
      }
    });
    return true;
  }
  void stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The IMAP server over a Maildir of its own. Mail is never served to root, so a test run as root
// serves it as the unprivileged "nobody" (65534), who owns the store.
class ImapServer {
 public:
  static bool installed() { return ::access(kImapServer, X_OK) == 0; }

  ImapServer() : maildir_(dir_.path() / "Maildir") {
    for (const char* box : {"", ".Drafts", ".Sent", ".Trash"})
      for (const char* sub : {"cur", "new", "tmp"}) std::filesystem::create_directories(maildir_ / box / sub);
    // The client shows only the folders the user subscribed to.
    quillmere::testing::write_file(maildir_ / "subscriptions", "INBOX\nDrafts\nSent\nTrash\n");
    quillmere::testing::write_file(
        dir_.path() / "dovecot.conf",
        "mail_location = maildir:" + maildir_.string() + "\n"
        "log_path = " + (dir_.path() / "imap.log").string() + "\n"
        "protocols = imap\nssl = no\n"
        "namespace inbox {\n  inbox = yes\n"
        "  mailbox Drafts {\n    special_use = \\Drafts\n  }\n"
        "  mailbox Sent {\n    special_use = \\Sent\n  }\n"
        "  mailbox Trash {\n    special_use = \\Trash\n  }\n}\n");
  }
  ~ImapServer() { stop(); }

  // A message delivered to the Inbox before the client starts.
  void deliver(const std::string& name, const std::string& message) {
    quillmere::testing::write_file(maildir_ / "cur" / (name + ":2,"), message);
  }

  // A message arriving while the server runs: written aside, then moved into the Inbox whole, as
  // a delivery agent does.
  bool arrive(const std::string& name, const std::string& message) {
    const auto aside = maildir_ / "tmp" / name;
    quillmere::testing::write_file(aside, message);
    if (::geteuid() == 0 && ::chown(aside.c_str(), 65534, 65534) != 0) return false;
    std::error_code ec;
    std::filesystem::rename(aside, maildir_ / "new" / name, ec);
    return !ec;
  }

  bool start() {
    if (::geteuid() == 0) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(dir_.path()))
        if (::lchown(e.path().c_str(), 65534, 65534) != 0) return false;
      if (::chown(dir_.path().c_str(), 65534, 65534) != 0) return false;
      quillmere::testing::write_file(dir_.path() / "imap.log", "");
      if (::chown((dir_.path() / "imap.log").c_str(), 65534, 65534) != 0) return false;
    }
    conf_ = (dir_.path() / "dovecot.conf").string();
    home_ = "HOME=" + dir_.path().string();
    return listener_.start([this](int c) { spawn(c); });
  }
  void stop() {
    listener_.stop();
    std::lock_guard lock(m_);
    for (pid_t p : children_) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
    children_.clear();
  }
  std::uint16_t port() const { return listener_.port(); }
  // The names of the message files of a folder ("" is the Inbox, ".Trash" the trash), with the
  // flags the server keeps in them ("...:2,S" once read).
  std::vector<std::string> files(const std::string& box) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const char* sub : {"cur", "new"})
      for (const auto& e : std::filesystem::directory_iterator(maildir_ / box / sub, ec)) out.push_back(e.path().filename());
    return out;
  }
  // What the server logged (its errors first of all), for a failing test's message.
  std::string log() const {
    std::error_code ec;
    return std::filesystem::exists(dir_.path() / "imap.log", ec) ? quillmere::testing::read_file(dir_.path() / "imap.log") : "";
  }

 private:
  // One imap process on the connection: started on its standard input and output it greets the
  // peer as logged in (PREAUTH).
  void spawn(int c) {
    char* const argv[] = {const_cast<char*>(kImapServer), const_cast<char*>("-c"), conf_.data(), nullptr};
    char user[] = "USER=tester";
    char* const envp[] = {user, home_.data(), nullptr};
    const bool drop = ::geteuid() == 0;
    // Run by hand the process logs to its standard error: into the server's log beside the rest.
    const int log = ::open((dir_.path() / "imap.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(c, 0);
      ::dup2(c, 1);
      if (log >= 0) ::dup2(log, 2);
      if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(126);
      ::execve(kImapServer, argv, envp);
      ::_exit(127);
    }
    ::close(c);
    if (log >= 0) ::close(log);
    std::lock_guard lock(m_);
    if (pid > 0) children_.push_back(pid);
    // Reap the sessions that ended, so a long test leaves no zombies behind.
    std::erase_if(children_, [](pid_t p) { return ::waitpid(p, nullptr, WNOHANG) == p; });
  }

  quillmere::testing::TempDir dir_;
  std::filesystem::path maildir_;
  std::string conf_, home_;
  Listener listener_;
  std::mutex m_;
  std::vector<pid_t> children_;
};

// One mail the sink received: the envelope and the message as sent (dot-stuffing undone).
struct SunkMail {
  std::string from;
  std::vector<std::string> to;
  std::string data;
};

class SmtpSink {
 public:
  ~SmtpSink() { stop(); }
  // Each connection is served on its own thread: a connection the client keeps open for its next
  // mail never holds up another one.
  bool start() {
    return listener_.start([this](int c) {
      std::lock_guard lock(m_);
      connections_.push_back(c);
      sessions_.emplace_back([this, c] { serve(c); });
    });
  }
  void stop() {
    listener_.stop();
    std::vector<std::thread> sessions;
    {
      std::lock_guard lock(m_);
      for (int c : connections_) ::shutdown(c, SHUT_RDWR);
      sessions.swap(sessions_);
    }
    for (auto& t : sessions) t.join();
    std::lock_guard lock(m_);
    for (int c : connections_) ::close(c);
    connections_.clear();
  }
  std::uint16_t port() const { return listener_.port(); }

  // Waits until `count` mails arrived; false when the time ran out first.
  bool wait_for(std::size_t count, std::chrono::seconds limit) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return mails_.size() >= count; });
  }
  std::vector<SunkMail> mails() {
    std::lock_guard lock(m_);
    return mails_;
  }

 private:
  static bool send_line(int c, const std::string& line) {
    const std::string out = line + "\r\n";
    return ::send(c, out.data(), out.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(out.size());
  }
  static std::string after_colon(const std::string& line) {
    const auto l = line.find('<'), r = line.rfind('>');
    return l == std::string::npos || r == std::string::npos || r < l ? "" : line.substr(l + 1, r - l - 1);
  }

  // A line-at-a-time SMTP conversation; the client waits for each answer, so no pipelining.
  void serve(int c) {
    std::string buffer;
    auto next_line = [&](std::string& line) {
      for (;;) {
        if (auto eol = buffer.find("\r\n"); eol != std::string::npos) {
          line = buffer.substr(0, eol);
          buffer.erase(0, eol + 2);
          return true;
        }
        pollfd p{c, POLLIN, 0};
        if (::poll(&p, 1, 30000) <= 0) return false;
        char chunk[8192];
        const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
    };
    if (!send_line(c, "220 sink.test ESMTP")) return;
    SunkMail mail;
    std::string line;
    while (next_line(line)) {
      std::string verb = line.substr(0, line.find(' '));
      for (char& ch : verb) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      if (verb == "EHLO") {
        send_line(c, "250-sink.test");
        send_line(c, "250-8BITMIME");
        send_line(c, "250 SIZE 104857600");
      } else if (verb == "MAIL") {
        mail = SunkMail{after_colon(line), {}, ""};
        send_line(c, "250 OK");
      } else if (verb == "RCPT") {
        mail.to.push_back(after_colon(line));
        send_line(c, "250 OK");
      } else if (verb == "DATA") {
        send_line(c, "354 end with .");
        while (next_line(line) && line != ".") mail.data += (line.starts_with("..") ? line.substr(1) : line) + "\r\n";
        {
          std::lock_guard lock(m_);
          mails_.push_back(mail);
        }
        cv_.notify_all();
        send_line(c, "250 OK queued");
      } else if (verb == "QUIT") {
        send_line(c, "221 bye");
        return;
      } else {
        send_line(c, "250 OK");
      }
    }
  }

  Listener listener_;
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<SunkMail> mails_;
  std::vector<int> connections_;
  std::vector<std::thread> sessions_;
};

}  // namespace quillmere::mail_client::testing
