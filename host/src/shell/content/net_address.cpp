/*
 * Classifies IPv4 and IPv6 addresses as public or not, from socket addresses or from literal text,
 * and tests literals against prefix ranges. Literal text is parsed into a Literal, which holds a
 * sockaddr_in or a sockaddr_in6, and is then passed to the socket-address classifier or compared
 * bit by bit. IPv6 forms that embed an IPv4 address are unwrapped and judged by the IPv4 rules.
 */
#include "shell/content/net_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace lexora {

namespace {

bool is_public_v4(std::uint32_t a) {  // host byte order
  const auto in = [a](std::uint32_t net, int bits) {
    return (a >> (32 - bits)) == (net >> (32 - bits));
  };
  return !(in(0x00000000, 8) ||   // "this network"
           in(0x0A000000, 8) ||   // private
           in(0x64400000, 10) ||  // shared address space (CGNAT)
           in(0x7F000000, 8) ||   // loopback
           in(0xA9FE0000, 16) ||  // link-local
           in(0xAC100000, 12) ||  // private
           in(0xC0000000, 24) ||  // IETF protocol assignments
           in(0xC0A80000, 16) ||  // private
           in(0xC6120000, 15) ||  // benchmarking
           in(0xE0000000, 4) ||   // multicast
           in(0xF0000000, 4));    // reserved, and the broadcast address
}

// Reads four bytes as a big-endian IPv4 value in host order, for the addresses embedded in IPv6
// forms.
std::uint32_t v4_at(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

bool is_public_v6(const in6_addr& a) {
  const unsigned char* b = a.s6_addr;
  static constexpr unsigned char kZero[10] = {};
  // ::/96 holds the unspecified and loopback addresses and the deprecated IPv4-compatible form;
  // ::ffff:0:0/96 is the IPv4-mapped form.
  if (std::memcmp(b, kZero, 10) == 0) {
    if (b[10] == 0 && b[11] == 0) return false;
    if (b[10] == 0xFF && b[11] == 0xFF) return is_public_v4(v4_at(b + 12));
  }
  // 64:ff9b::/96: NAT64 translates to the embedded IPv4 address.
  static constexpr unsigned char kNat64[12] = {0x00, 0x64, 0xFF, 0x9B};
  // kNat64 is zero after its first four bytes, so this matches exactly the 96-bit prefix
  // 64:ff9b::.
  if (std::memcmp(b, kNat64, 12) == 0) return is_public_v4(v4_at(b + 12));
  if ((b[0] & 0xFE) == 0xFC) return false;                  // unique-local fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return false;  // link-local fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return false;  // site-local fec0::/10 (deprecated)
  if (b[0] == 0xFF) return false;                           // multicast
  if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) return false;  // documentation
  // 2002::/16 (6to4) reaches the embedded IPv4 address.
  if (b[0] == 0x20 && b[1] == 0x02) return is_public_v4(v4_at(b + 2));
  // Any address outside the prefixes checked above counts as public.
  return true;
}

// An address literal ("10.0.0.1", "[::1]" or "::1"), parsed.
struct Literal {
  // Only one member is filled; the other stays zeroed with family 0, so is_v4() can tell them
  // apart by v4's family alone.
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  [[nodiscard]] bool is_v4() const { return v4.sin_family == AF_INET; }
  [[nodiscard]] const sockaddr* address() const {
    return is_v4() ? reinterpret_cast<const sockaddr*>(&v4) : reinterpret_cast<const sockaddr*>(&v6);
  }
  [[nodiscard]] const unsigned char* bytes() const {
    return is_v4() ? reinterpret_cast<const unsigned char*>(&v4.sin_addr) : v6.sin6_addr.s6_addr;
  }
  [[nodiscard]] int bits() const { return is_v4() ? 32 : 128; }
};

// Strips one pair of brackets, then tries IPv4 before IPv6; inet_pton's IPv4 form accepts only
// dotted-quad text.
std::optional<Literal> parse_literal(std::string_view literal) {
  std::string text(literal);
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
    text = text.substr(1, text.size() - 2);
  Literal out;
  if (::inet_pton(AF_INET, text.c_str(), &out.v4.sin_addr) == 1) {
    out.v4.sin_family = AF_INET;
    return out;
  }
  if (::inet_pton(AF_INET6, text.c_str(), &out.v6.sin6_addr) == 1) {
    out.v6.sin6_family = AF_INET6;
    return out;
  }
  return std::nullopt;
}

}  // namespace

// The IPv4 address is converted from network to host order before the prefix tests, which are
// written in host order.
bool is_public_address(const sockaddr* address) {
  if (!address) return false;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    return is_public_v4(ntohl(in->sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6)
    return is_public_v6(reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr);
  return false;  // no other family reaches the network we mean
}

std::optional<bool> is_public_address(std::string_view literal) {
  const auto parsed = parse_literal(literal);
  if (!parsed) return std::nullopt;
  return is_public_address(parsed->address());
}

bool in_address_range(std::string_view literal, std::string_view range) {
  const auto slash = range.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view bits_text = range.substr(slash + 1);
  if (bits_text.empty() || bits_text.size() > 3 ||
      !std::ranges::all_of(bits_text, [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const auto a = parse_literal(literal);
  const auto r = parse_literal(range.substr(0, slash));
  if (!a || !r || a->is_v4() != r->is_v4()) return false;
  const int bits = std::stoi(std::string(bits_text));
  if (bits > r->bits()) return false;
  for (int i = 0; i < bits; ++i) {
    // Bit i lives in byte i/8 under mask 0x80 >> (i % 8), most significant bit first; for example,
    // i = 9 tests 0x40 of byte 1.
    const auto mask = static_cast<unsigned char>(0x80u >> (i % 8));
    if ((a->bytes()[i / 8] & mask) != (r->bytes()[i / 8] & mask)) return false;
  }
  return true;
}

// Converts the address with inet_ntop into a buffer sized for the longest IPv6 form.
std::string address_text(const sockaddr* address) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (address && address->sa_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, buf, sizeof buf);
  } else if (address && address->sa_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, buf,
                sizeof buf);
  } else {
    return "(unknown address)";
  }
  return buf;
}

}  // namespace lexora
