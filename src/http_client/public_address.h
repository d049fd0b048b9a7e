// Which network addresses a fetch of outside content may reach. A page or an agent can name any
// address; without this check it could make the program read its own loopback services (local
// bridges, model servers), the local network or a cloud's metadata address into a chat.
//
// A public address is a unicast address of the internet at large: not loopback, private,
// link-local, shared (100.64.0.0/10), unique-local, multicast, unspecified, reserved, set aside for
// documentation or benchmarks, and not an IPv4-mapped or IPv4-compatible IPv6 address. IPv6
// forms that carry an IPv4 address for translation (64:ff9b::/96, 2002::/16) are judged by the
// address they carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct sockaddr;

namespace quillmere::http_client {

// Why the numeric address `address` ("192.168.1.4", "fe80::1", "[::1]") is not public, as a
// short word ("loopback", "private", ...), or nothing when it is public. A text that is not a
// numeric address gives "not an address".
std::optional<std::string> non_public_reason(std::string_view address);

// The same for a socket address (AF_INET or AF_INET6; any other family is "not an address").
std::optional<std::string> non_public_reason(const sockaddr* address);

// The numeric text of a socket address ("127.0.0.1", "::1"), "" for another family.
std::string address_text(const sockaddr* address);

// Tests only: while set, loopback addresses count as public, so that a guarded fetch can reach
// the tests' own loopback servers. Every other kind stays refused. Off unless a test sets it.
void allow_loopback_for_tests(bool allow);
bool loopback_allowed_for_tests();

// Tests only: while set (not 0), a loopback socket address with this port counts as public, as
// a stand-in for a server on the internet, while loopback on every other port stays refused (a
// local service that the stand-in redirects to). Only the socket-address check knows the port.
void count_loopback_port_as_public_for_tests(std::uint16_t port);

}  // namespace quillmere::http_client
