// Which addresses the HTTP bridge may connect to: names in a remote scope must not lead a page
// into the machine or its local network, whatever their DNS answers.
#pragma once

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace lexora {

// False for loopback, unspecified, private (RFC 1918), link-local, shared (CGNAT, 100.64/10),
// unique-local (fc00::/7), multicast and reserved addresses, also when an IPv4 address is
// carried in IPv6 (mapped, compatible or NAT64 forms).
bool is_public_address(const sockaddr* address);

// The same for an address literal ("10.0.0.1", "[::1]" or "::1"); nothing when the text is
// not one.
std::optional<bool> is_public_address(std::string_view literal);

// Whether an address literal lies in the range "address/bits" ("10.0.0.0/8", "fd00::/8"); an
// IPv4 literal is not in an IPv6 range. False when either text is not an address.
bool in_address_range(std::string_view literal, std::string_view range);

// The numeric form of an address, for messages.
std::string address_text(const sockaddr* address);

}  // namespace lexora
