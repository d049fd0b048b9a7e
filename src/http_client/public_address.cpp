/*
 * Decides whether a numeric address is on the public internet by matching it against fixed IPv4
 * and IPv6 blocks. Both forms of non_public_reason turn their input into raw address bits and pass
 * them to v4_reason or v6_reason; IPv6 forms that carry an IPv4 address for translation go back
 * through v4_reason. An empty result means public, and a word says why not. The two test switches
 * are process-wide and read at each check, so a change counts from the next check on.
 */
#include "http_client/public_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace quillmere::http_client {

namespace {

// Atomic because a test may set these on one thread while a check reads them on another.
std::atomic<bool> g_loopback_allowed{false};
std::atomic<std::uint16_t> g_public_loopback_port{0};

// The base is in host byte order with no bits set below the prefix, else the masked comparison
// could never match it. The prefix must be 1 to 32, since 0 would shift a 32-bit value by 32,
// which is undefined.
struct V4Range {
  std::uint32_t base;
  int prefix;
  const char* reason;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) { return (a << 24) | (b << 16) | (c << 8) | d; }

// Every IPv4 block that is not the internet at large; the first match names the reason.
constexpr std::array<V4Range, 15> kV4Ranges{{
    {v4(0, 0, 0, 0), 8, "unspecified"},
    {v4(10, 0, 0, 0), 8, "private"},
    {v4(100, 64, 0, 0), 10, "shared"},
    {v4(127, 0, 0, 0), 8, "loopback"},
    {v4(169, 254, 0, 0), 16, "link-local"},
    {v4(172, 16, 0, 0), 12, "private"},
    {v4(192, 0, 0, 0), 24, "reserved"},
    {v4(192, 0, 2, 0), 24, "documentation"},
    {v4(192, 88, 99, 0), 24, "reserved"},
    {v4(192, 168, 0, 0), 16, "private"},
    {v4(198, 18, 0, 0), 15, "benchmarking"},
    {v4(198, 51, 100, 0), 24, "documentation"},
    {v4(203, 0, 113, 0), 24, "documentation"},
    {v4(224, 0, 0, 0), 4, "multicast"},
    {v4(240, 0, 0, 0), 4, "reserved"},  // 255.255.255.255 (broadcast) included
}};

std::optional<std::string> v4_reason(std::uint32_t a) {
  for (const V4Range& r : kV4Ranges) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - r.prefix);
    if ((a & mask) == r.base) {
      if (std::string_view(r.reason) == "loopback" && g_loopback_allowed.load()) return std::nullopt;
      return std::string(r.reason);
    }
  }
  return std::nullopt;
}

// Reads big-endian bytes one at a time, which needs no alignment and gives the same host-order
// form as v4().
std::uint32_t v4_at(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

bool starts_with_bytes(const unsigned char* a, std::initializer_list<unsigned char> prefix) {
  std::size_t i = 0;
  for (unsigned char b : prefix)
    if (a[i++] != b) return false;
  return true;
}

std::optional<std::string> v6_reason(const unsigned char* a) {
  static constexpr unsigned char kZero[16] = {};
  // :: and ::1 must be settled here, because the IPv4-compatible test below would match both.
  if (std::memcmp(a, kZero, 15) == 0) {
    if (a[15] == 0) return "unspecified";
    if (a[15] == 1) return g_loopback_allowed.load() ? std::nullopt : std::optional<std::string>("loopback");
  }
  // ::ffff:a.b.c.d reaches the IPv4 address on a dual-stack socket, whatever it is.
  if (std::memcmp(a, kZero, 10) == 0 && a[10] == 0xff && a[11] == 0xff) return "IPv4-mapped";
  if (std::memcmp(a, kZero, 12) == 0) return "IPv4-compatible";
  if (starts_with_bytes(a, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0})) return v4_reason(v4_at(a + 12));
  if (starts_with_bytes(a, {0x20, 0x02})) return v4_reason(v4_at(a + 2));
  if ((a[0] & 0xfe) == 0xfc) return "unique-local";
  // Only the top two bits of the second byte count, so fe80 to febf are link-local and fec0 to
  // feff site-local.
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0x80) return "link-local";
  if (a[0] == 0xfe && (a[1] & 0xc0) == 0xc0) return "site-local";
  if (a[0] == 0xff) return "multicast";
  // This block lies inside 2000::/3, so without this line it would pass as public.
  if (starts_with_bytes(a, {0x20, 0x01, 0x0d, 0xb8})) return "documentation";
  if (starts_with_bytes(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0})) return "reserved";  // 100::/64, discard
  // Global unicast is 2000::/3; everything else is not assigned for use on the internet.
  if ((a[0] & 0xe0) != 0x20) return "reserved";
  return std::nullopt;
}

}  // namespace

std::optional<std::string> non_public_reason(std::string_view address) {
  std::string text(address);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') text = text.substr(1, text.size() - 2);
  // inet_pton takes no zone suffix, so it is cut off first.
  if (auto zone = text.find('%'); zone != std::string::npos) text.resize(zone);  // fe80::1%eth0
  in_addr a4{};
  if (inet_pton(AF_INET, text.c_str(), &a4) == 1) return v4_reason(ntohl(a4.s_addr));
  in6_addr a6{};
  if (inet_pton(AF_INET6, text.c_str(), &a6) == 1) return v6_reason(a6.s6_addr);
  return "not an address";
}

std::optional<std::string> non_public_reason(const sockaddr* address) {
  if (address == nullptr) return "not an address";
  std::optional<std::string> reason = "not an address";
  std::uint16_t port = 0;
  if (address->sa_family == AF_INET) {
    const auto* a4 = reinterpret_cast<const sockaddr_in*>(address);
    reason = v4_reason(ntohl(a4->sin_addr.s_addr));
    port = ntohs(a4->sin_port);
  } else if (address->sa_family == AF_INET6) {
    const auto* a6 = reinterpret_cast<const sockaddr_in6*>(address);
    reason = v6_reason(a6->sin6_addr.s6_addr);
    port = ntohs(a6->sin6_port);
  }
  const std::uint16_t public_port = g_public_loopback_port.load();
  if (reason == "loopback" && public_port != 0 && port == public_port) return std::nullopt;
  return reason;
}

std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address == nullptr) return "";
  if (address->sa_family == AF_INET &&
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf) != nullptr)
    return buf;
  if (address->sa_family == AF_INET6 &&
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf, sizeof buf) != nullptr)
    return buf;
  return "";
}

void allow_loopback_for_tests(bool allow) { g_loopback_allowed.store(allow); }
bool loopback_allowed_for_tests() { return g_loopback_allowed.load(); }
void count_loopback_port_as_public_for_tests(std::uint16_t port) { g_public_loopback_port.store(port); }

}  // namespace quillmere::http_client
