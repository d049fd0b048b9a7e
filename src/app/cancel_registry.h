// The one registry through which running work is stopped from outside: by the page (a call's
// AbortSignal), by a named cancel command (cancel_chat_session, a download's or an export's
// cancel, a command run's stop), when a view closes, and at exit.
//
// Work enrolls its stop signal under a name, a kind and an id ({"call", "<view>/<call>"},
// {"chat_session", <session id>}, ...), and under the scope of the page it belongs to (empty for
// work of no page). It stays enrolled while the ticket lives. Several enrollments may share a
// name: a cancel reaches all of them.
//
//   auto ticket = cancel_registry().enroll({"download", id}, "", signal);   // the download
//   cancel_registry().cancel("download", id);                               // its cancel command
//
// Thread-safe; stop callbacks run outside the registry's lock, so they may enroll or cancel.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "app/app_handle.h"
#include "app/stop_signal.h"

namespace quillmere::app {

struct CancelName {
  std::string kind;
  std::string id;
};

class CancelRegistry {
 public:
  // Keeps one enrollment; destroying or releasing it withdraws it.
  class Ticket {
   public:
    Ticket() = default;
    Ticket(Ticket&& other) noexcept : registry_(other.registry_), serial_(other.serial_) { other.registry_ = nullptr; }
    Ticket& operator=(Ticket&& other) noexcept;
    ~Ticket() { release(); }
    void release();
    explicit operator bool() const { return registry_ != nullptr; }

   private:
    friend class CancelRegistry;
    Ticket(CancelRegistry* registry, std::uint64_t serial) : registry_(registry), serial_(serial) {}
    CancelRegistry* registry_ = nullptr;
    std::uint64_t serial_ = 0;
  };

  CancelRegistry() = default;
  CancelRegistry(const CancelRegistry&) = delete;
  CancelRegistry& operator=(const CancelRegistry&) = delete;

  // Enrolls `signal`. Once the registry has stopped everything (exit), the signal is stopped at
  // once and nothing is kept.
  [[nodiscard]] Ticket enroll(CancelName name, std::string scope, StopSignalPtr signal);

  // Stops every enrolled signal of that name; how many there were (0: nothing runs under it).
  std::size_t cancel(std::string_view kind, std::string_view id, StopReason reason = StopReason::Cancelled);

  // The page `scope` has gone: stops its work with StopReason::ViewClosed.
  std::size_t close_scope(std::string_view scope);

  // The program exits: stops everything enrolled and everything enrolled later.
  void stop_all();

  // Enrollments held now.
  std::size_t size() const;

 private:
  struct Entry {
    CancelName name;
    std::string scope;
    StopSignalPtr signal;
  };
  void withdraw(std::uint64_t serial);
  template <class Match>
  std::size_t stop_matching(Match match, StopReason reason);

  mutable std::mutex mutex_;
  std::unordered_map<std::uint64_t, Entry> entries_;
  std::uint64_t next_serial_ = 1;
  bool stopped_all_ = false;
};

// The process's registry.
CancelRegistry& cancel_registry();

// The name and scope a page's call is enrolled under: the shell's page number and the call's
// number on that page.
inline constexpr std::string_view kCallCancelKind = "call";
std::string call_cancel_id(ViewId view, std::uint64_t call);
std::string view_scope(ViewId view);

}  // namespace quillmere::app
