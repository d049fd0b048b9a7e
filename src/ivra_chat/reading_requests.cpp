/*
 * Turns a page request into a bounded frame window, then wraps the messages read for that window
 * with their position in the session.
 */
#include "ivra_chat/reading_requests.h"

#include <algorithm>

namespace quillmere::ivra_chat {

PageWindow page_window(const LoadChatSessionPageRequest& req, std::uint64_t total) {
  const std::uint64_t limit = std::clamp<std::uint64_t>(req.limit, 1, kMaxPageLimit);
  // With `total` 120, `limit` 50 and `tail` set, start is 70 and `offset` is ignored; with `total`
  // 30 it is 0, since the unsigned subtraction would wrap.
  std::uint64_t start = req.tail ? (limit < total ? total - limit : 0) : req.offset;
  start = std::min(start, total);
  return {start, std::min(total, start + limit)};
}

ChatMessagesPage make_page(std::vector<ChatMessage> messages, std::uint64_t total, PageWindow window) {
  ChatMessagesPage page;
  page.total = total;
  page.window_start = window.start;
  page.window_end = window.start + messages.size();
  page.has_older = page.window_start > 0;
  page.has_newer = page.window_end < total;
  page.messages = std::move(messages);
  return page;
}

}  // namespace quillmere::ivra_chat
