/*
 * Parses an absolute URL and rebuilds it in the URL standard's serialised form, so the same link
 * always yields the same text. serialize_url strips whitespace and reads the scheme, then splits
 * off the fragment and the query. For special schemes, or text after the scheme starting with
 * "//", it splits the authority into userinfo, host and port, and normalises the host through
 * special_host or opaque_host. It then resolves the path. Any step that finds invalid input makes
 * the whole result nothing. deep_link_from_args applies this to a single command-line argument and
 * then checks the scheme.
 */
#include "deep_link.h"

#include <arpa/inet.h>
#include <glib.h>

#include <array>
#include <charconv>
#include <cstring>
#include <memory>

namespace lexora {

namespace {

// The URL standard's percent-encode sets, from the smallest (C0 controls and non-ASCII) up.
enum class EncodeSet { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

// Bytes below space or above '~' are encoded in every set: controls, DEL and each byte of a
// multi-byte UTF-8 character. Each larger set then adds its own printable characters.
bool in_set(unsigned char c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto has = [c](const char* chars) { return std::strchr(chars, c) != nullptr; };
  switch (set) {
    case EncodeSet::C0: return false;
    case EncodeSet::Fragment: return has(" \"<>`");
    case EncodeSet::Query: return has(" \"#<>");
    case EncodeSet::SpecialQuery: return has(" \"#<>'");
    case EncodeSet::Path: return has(" \"#<>?`{}");
    case EncodeSet::Userinfo: return has(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

// Each byte in the set becomes '%' plus two upper-case hex digits. For example, a space in a path
// becomes %20, and the two bytes of "é" become %C3%A9.
std::string encode(std::string_view in, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : in) {
    if (in_set(c, set)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Turns '%' followed by two hex digits into that byte; a '%' without them is kept as written, so
// "a%zz" stays "a%zz".
std::string percent_decode(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && g_ascii_isxdigit(in[i + 1]) && g_ascii_isxdigit(in[i + 2])) {
      out += static_cast<char>(g_ascii_xdigit_value(in[i + 1]) * 16 + g_ascii_xdigit_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// Gives the port each special scheme leaves out when serialised, and -1 for every other scheme,
// which no parsed port can equal.
int default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return -1;
}

bool is_special(std::string_view scheme) { return default_port(scheme) >= 0 || scheme == "file"; }

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = g_ascii_tolower(c);
  return out;
}

// Dot segments may be written percent-encoded in either case, so "%2E" counts as "." and ".%2e"
// counts as "..".
bool is_single_dot(std::string_view s) { return s == "." || lower(s) == "%2e"; }
bool is_double_dot(std::string_view s) {
  const auto l = lower(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// An IPv4 address part: decimal, 0x-hexadecimal or 0-octal.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  // A 0x prefix means hexadecimal and a leading 0 means octal, so "0x7f" is 127 and "010" is 8. A
  // bare "0x" reads as 0. A digit outside the base, as in "09", or a value too large for 64 bits
  // makes the part invalid.
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && (part.substr(0, 2) == "0x" || part.substr(0, 2) == "0X")) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  if (part.empty()) return 0;
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v, base);
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return v;
}

// Always returns at least one piece and keeps empty pieces, so "a..b" gives "a", "", "b", and "a."
// gives "a", "".
std::vector<std::string> split(std::string_view s, char sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    auto end = s.find(sep, pos);
    out.emplace_back(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
    if (end == std::string_view::npos) return out;
    pos = end + 1;
  }
}

// The host of a special URL: IPv6 in brackets, an IPv4 address in any of its number forms,
// or a domain (percent-decoded, to ASCII, lower case). Nothing when it is not a valid host.
std::optional<std::string> special_host(std::string_view raw) {
  // A bracketed host must be a valid IPv6 address, and it is written back in the text form
  // inet_ntop produces.
  if (raw.starts_with('[')) {
    if (!raw.ends_with(']')) return std::nullopt;
    std::string inner(raw.substr(1, raw.size() - 2));
    in6_addr a{};
    if (::inet_pton(AF_INET6, inner.c_str(), &a) != 1) return std::nullopt;
    char buf[INET6_ADDRSTRLEN];
    ::inet_ntop(AF_INET6, &a, buf, sizeof buf);
    return "[" + std::string(buf) + "]";
  }
  // The domain is percent-decoded before the conversion to ASCII, so "ex%41mple.com" ends up as
  // "example.com" once lower-cased.
  const std::string decoded = percent_decode(raw);
  if (!g_utf8_validate(decoded.data(), static_cast<gssize>(decoded.size()), nullptr)) return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> ascii(g_hostname_to_ascii(decoded.c_str()), g_free);
  if (!ascii) return std::nullopt;
  std::string host = lower(ascii.get());
  if (host.empty()) return std::nullopt;
  // The forbidden characters are checked after decoding, so they reject the host even when they
  // arrived percent-encoded.
  for (unsigned char c : host) {
    if (c <= 0x20 || c == 0x7F || std::strchr("#%/:<>?@[\\]^|", c)) return std::nullopt;
  }
  // Ends in a number: an IPv4 address.
  auto parts = split(host, '.');
  // A single trailing empty label from a final dot is ignored for the number check, so "1.2.3.4."
  // is still read as an address.
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  const auto& last = parts.back();
  const bool numeric_end = !last.empty() && (last.find_first_not_of("0123456789") == std::string::npos ||
                                             ((last.starts_with("0x") || last.starts_with("0X")) &&
                                              last.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos));
  // Only a last label of all decimal digits or of 0x plus hex digits makes the host an address. So
  // "example.123" goes on to the IPv4 parse and fails there, because "example" is not a number.
  if (!numeric_end) return host;
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> n;
  for (const auto& p : parts) {
    auto v = ipv4_number(p);
    if (!v) return std::nullopt;
    n.push_back(*v);
  }
  for (std::size_t i = 0; i + 1 < n.size(); ++i) {
    if (n[i] > 255) return std::nullopt;
  }
  // The last number fills all the bytes the earlier parts leave over: with n parts it must be
  // below 2^(8*(5-n)). That means below 2^32 for a single number and below 2^16 for three parts.
  if (n.back() >= (std::uint64_t{1} << (8 * (5 - n.size())))) return std::nullopt;
  std::uint64_t addr = n.back();
  for (std::size_t i = 0; i + 1 < n.size(); ++i) addr += n[i] << (8 * (3 - i));
  return std::to_string(addr >> 24) + "." + std::to_string((addr >> 16) & 255) + "." +
         std::to_string((addr >> 8) & 255) + "." + std::to_string(addr & 255);
}

// The opaque host of another scheme: kept as written, with non-ASCII percent-encoded.
std::optional<std::string> opaque_host(std::string_view raw) {
  // A bracketed host is checked as IPv6 even for non-special schemes.
  if (raw.starts_with('[')) return special_host(raw);
  for (unsigned char c : raw) {
    if (c == 0 || c == '\t' || c == '\n' || c == '\r' || std::strchr(" #/:<>?@[\\]^|", c)) return std::nullopt;
  }
  return encode(raw, EncodeSet::C0);
}

// A hierarchical path: dot segments resolved, each segment percent-encoded.
std::string serialize_path(std::string_view path) {
  // The leading '/' is dropped before splitting, so "/a/b/" gives "a", "b", "", and the final
  // empty segment keeps the trailing slash.
  std::vector<std::string> segments;
  const auto parts = split(path.substr(1), '/');
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const bool last = i + 1 == parts.size();
    // ".." removes the previous segment but never climbs above the root. A dot segment at the end
    // leaves an empty segment, so the result ends in '/'. For example, "/a/b/.." becomes "/a/" and
    // "/../x" becomes "/x".
    if (is_double_dot(parts[i])) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(parts[i])) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(encode(parts[i], EncodeSet::Path));
    }
  }
  std::string out;
  for (const auto& s : segments) out += "/" + s;
  return out.empty() ? "/" : out;
}

}  // namespace

std::optional<std::string> serialize_url(std::string_view text) {
  // UTF-8 is checked before any trimming, so one invalid byte anywhere rejects the whole text.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return std::nullopt;
  // Leading and trailing C0 controls and spaces go, and every tab and line break.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }

  // Scheme.
  if (input.empty() || !g_ascii_isalpha(input[0])) return std::nullopt;
  // The scheme is a letter followed by letters, digits, '+', '-' or '.', and must end at a ':'.
  // Text where another character ends the run is not an absolute URL.
  std::size_t colon = 1;
  while (colon < input.size() && (g_ascii_isalnum(input[colon]) || input[colon] == '+' || input[colon] == '-' ||
                                  input[colon] == '.')) {
    ++colon;
  }
  if (colon >= input.size() || input[colon] != ':') return std::nullopt;
  // The scheme is lower-cased in the output, so "HTTPS:" serialises as "https:".
  const std::string scheme = lower(std::string_view(input).substr(0, colon));
  if (scheme == "file") return std::nullopt;  // not a URL the host is ever given
  const bool special = is_special(scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  std::optional<std::string> fragment, query;
  // The fragment is split off first, so a '?' after '#' stays in the fragment; the query is then
  // everything after the first remaining '?'.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = encode(rest.substr(hash + 1), EncodeSet::Fragment);
    rest = rest.substr(0, hash);
  }
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    // Special schemes also encode the single quote in the query.
    query = encode(rest.substr(q + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
    rest = rest.substr(0, q);
  }
  std::string hier(rest);
  // In special URLs a backslash before the query is read as a slash, so "https:\\host\a" reaches
  // the authority step as "//host/a".
  if (special) {
    for (auto& c : hier) {
      if (c == '\\') c = '/';
    }
  }

  std::string out = scheme + ":";
  std::string_view path = hier;
  bool has_host = false;
  if (special || hier.starts_with("//")) {
    // Special schemes take any number of slashes (none too) before the authority.
    const auto first = special ? path.find_first_not_of('/') : std::size_t{2};
    path.remove_prefix(first == std::string_view::npos ? path.size() : first);
    const auto slash = path.find('/');
    std::string_view authority = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash);

    std::string userinfo;
    // The last '@' ends the credentials, so an '@' inside a password stays in it and is encoded as
    // %40. An empty user and an empty password leave no '@' in the output.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view cred = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto sep = cred.find(':');
      const std::string user = encode(cred.substr(0, sep), EncodeSet::Userinfo);
      const std::string pass = sep == std::string_view::npos ? "" : encode(cred.substr(sep + 1), EncodeSet::Userinfo);
      if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
    }
    std::string_view host_text = authority;
    std::string port;
    // The port colon is searched for after any ']', so the colons inside an IPv6 address are not
    // taken for it.
    const auto bracket = authority.find(']');
    const auto port_colon = authority.find(':', bracket == std::string_view::npos ? 0 : bracket);
    if (port_colon != std::string_view::npos) {
      host_text = authority.substr(0, port_colon);
      std::string_view digits = authority.substr(port_colon + 1);
      if (digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
      if (!digits.empty()) {
        unsigned long value = 0;
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        if (digits.size() > 5) return std::nullopt;
        std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (value > 65535) return std::nullopt;
        if (static_cast<int>(value) != default_port(scheme)) port = ":" + std::to_string(value);
      }
    }
    std::optional<std::string> host;
    if (special) {
      host = special_host(host_text);
    } else {
      host = opaque_host(host_text);
    }
    if (!host) return std::nullopt;
    if (host->empty() && (!userinfo.empty() || !port.empty())) return std::nullopt;
    out += "//" + userinfo + *host + port;
    has_host = true;
  }

  // Without an authority, a path that does not start with '/' is kept whole: no dot segments are
  // resolved, and only controls and non-ASCII bytes are encoded.
  if (!has_host && !path.starts_with('/')) {
    out += encode(path, EncodeSet::C0);  // an opaque path ("mailto:…")
  } else if (!path.empty() || special) {
    out += serialize_path(path.empty() ? "/" : path);
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

// Only a lone argument qualifies; if there are two arguments the result is nothing, even when one
// of them is a valid link.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args, std::string_view scheme) {
  if (args.size() != 1) return std::nullopt;
  auto url = serialize_url(args[0]);
  if (!url) return std::nullopt;
  // The comparison is against the serialised scheme, which is lower case, so `scheme` matches only
  // when given in lower case. With "app", "APP:open" is accepted as "app:open", but "apps:open" is
  // not, because the character after the scheme must be ':'.
  if (!url->starts_with(scheme) || url->size() <= scheme.size() || (*url)[scheme.size()] != ':') return std::nullopt;
  return url;
}

}  // namespace lexora
