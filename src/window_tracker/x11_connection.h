// One short-lived connection to the X server of $DISPLAY, and the words for its errors.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"

namespace quillmere::window_tracker {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
// A reply or event that xcb allocated.
template <class T>
using XcbPtr = std::unique_ptr<T, FreeDeleter>;

class X11Connection {
 public:
  // Connects to $DISPLAY; the error says that the connection failed and why.
  static Result<X11Connection> open();
  X11Connection(X11Connection&& other) noexcept : c_(std::exchange(other.c_, nullptr)), root_(other.root_) {}
  X11Connection& operator=(X11Connection&&) = delete;
  ~X11Connection();

  xcb_connection_t* get() const { return c_; }
  // Hands the connection over to the caller, who disconnects it.
  xcb_connection_t* release() { return std::exchange(c_, nullptr); }
  // The root window of the connection's default screen; XCB_WINDOW_NONE when it has none.
  xcb_window_t root() const { return root_; }

 private:
  X11Connection(xcb_connection_t* c, xcb_window_t root) : c_(c), root_(root) {}
  xcb_connection_t* c_;
  xcb_window_t root_;
};

// "X11 error <code> (<name>)" of an error reply.
std::string x11_error_text(const xcb_generic_error_t* error);
// Why the connection is broken, or "no reply" when it is not.
std::string connection_error_text(xcb_connection_t* c);

}  // namespace quillmere::window_tracker
