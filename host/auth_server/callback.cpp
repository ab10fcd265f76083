/*
 * Turns the sign-in callback into a reply and an event without touching sockets.
 * handle_request_line takes the request line's second token, cuts its query out with query_of and
 * splits it with parse_query, which decodes each value through decode_value: percent escapes
 * become bytes, and to_utf8_lossy repairs the result into UTF-8. A non-empty user wins over an
 * error, and each case picks a page that reply_with_page wraps in HTTP headers.
 * events_from_deep_link reuses the same query parsing for link URLs, and utf8_seq is the one UTF-8
 * rule behind validation, repair and character stepping.
 */
#include "callback.h"

#include <cstdint>

namespace lexora::auth {

const std::string_view kSuccessPage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Lexora</title>\n"
    "<style>body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
    "font-family:system-ui;background:#f9fafb}\n"
    ".c{text-align:center}.ok{color:#16a34a;font-size:1.25rem;margin-bottom:8px}\n"
    ".hint{color:#9ca3af;font-size:0.875rem}</style></head>\n"
    "<body><div class=\"c\"><p class=\"ok\">\u2713 \u767b\u5f55\u6210\u529f</p>\n"
    "<p class=\"hint\">\u8bf7\u8fd4\u56de Lexora \u684c\u9762\u5e94\u7528\uff0c\u6b64\u9875\u9762\u53ef\u4ee5\u5173\u95ed</p>"
    "</div></body></html>";

// Served for an error callback with status 200 and for a callback with neither user nor error with
// status 400.
const std::string_view kFailurePage =
    "<!DOCTYPE html>\n"
    "<html><head><meta charset=\"utf-8\"><title>Lexora</title>\n"
    "<style>body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;"
    "font-family:system-ui;background:#f9fafb}\n"
    ".c{text-align:center}.err{color:#dc2626;font-size:1.25rem}</style></head>\n"
    "<body><div class=\"c\"><p class=\"err\">\u767b\u5f55\u5931\u8d25\uff0c\u8bf7\u91cd\u8bd5</p></div></body></html>";

namespace {

// Length of the well-formed UTF-8 sequence at s[i], or 0 with `bad` = the length of the
// maximal ill-formed subpart to replace by one U+FFFD.
std::size_t utf8_seq(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  // Until a continuation byte is accepted, the bad part is only the lead byte; each accepted
  // continuation grows it by one.
  bad = 1;
  if (c < 0x80) return 1;
  std::size_t need;
  std::uint8_t lo = 0x80, hi = 0xBF;
  // C0 and C1 could only start overlong two-byte forms, so they, 80 to BF and F5 to FF all fall to
  // the else and count as one bad byte.
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    // E0 needs A0 or more to rule out overlong three-byte forms; ED allows at most 9F to rule out
    // the surrogates D800 to DFFF.
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    // F0 needs 90 or more to rule out overlong four-byte forms; F4 allows at most 8F, which keeps
    // the code point at or below 10FFFF.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    // A sequence cut off by the end keeps the bad length reached so far: E2 82 at the end gives
    // bad = 2, so one U+FFFD replaces both bytes.
    if (i + k >= s.size()) return 0;
    std::uint8_t n = b(i + k);
    std::uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (n < l || n > h) return 0;
    // Example E2 82 41: k = 1 accepts 82 and sets bad = 2, then k = 2 rejects 41, so E2 82 become
    // one U+FFFD and 41 is read next on its own.
    bad = k + 1;
  }
  return need + 1;
}

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 1;
    std::size_t n = utf8_seq(bytes, i, bad);
    if (n) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      // U+FFFD in UTF-8; it replaces the whole maximal ill-formed subpart, not each of its bytes.
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Byte length of the UTF-8 character starting at s[i] (1 for stray bytes).
std::size_t char_len(std::string_view s, std::size_t i) {
  std::size_t bad = 1;
  std::size_t n = utf8_seq(s, i, bad);
  // Stray bytes step by one, so callers never stall and never skip a good character that follows
  // them.
  return n ? n : 1;
}

// Reads "+"? hex-digits as one byte value; the value must fit a byte.
std::optional<std::uint8_t> parse_hex_byte(std::string_view t) {
  // An optional leading '+' is accepted, so "%+F" decodes to byte 0F; apart from that, only hex
  // digits are allowed.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  unsigned v = 0;
  for (char c : t) {
    int d = hex_digit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  if (v > 0xFF) return std::nullopt;
  return static_cast<std::uint8_t>(v);
}

// Decodes one code point at s[i] of well-formed UTF-8; returns its length.
std::size_t decode_cp(std::string_view s, std::size_t i, char32_t& cp) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  // Relies on well-formed input: for a stray byte, char_len gives 1 and the byte itself becomes
  // the code point.
  std::size_t n = char_len(s, i);
  std::uint8_t c = b(i);
  if (n == 1) {
    cp = c;
  } else if (n == 2) {
    cp = ((c & 0x1Fu) << 6) | (b(i + 1) & 0x3Fu);
  } else if (n == 3) {
    cp = ((c & 0x0Fu) << 12) | ((b(i + 1) & 0x3Fu) << 6) | (b(i + 2) & 0x3Fu);
  } else {
    cp = ((c & 0x07u) << 18) | ((b(i + 1) & 0x3Fu) << 12) | ((b(i + 2) & 0x3Fu) << 6) | (b(i + 3) & 0x3Fu);
  }
  return n;
}

// The Unicode White_Space set, so any of these, not only the ASCII space, separates tokens in
// second_token.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The second whitespace-separated token of a (valid UTF-8) line, or empty.
std::string_view second_token(std::string_view line) {
  int token = 0;
  std::size_t start = 0;
  bool in_token = false;
  for (std::size_t i = 0; i < line.size();) {
    char32_t cp;
    // Decodes whole code points, so a multi-byte space such as U+3000 is recognised and no token
    // is cut inside a character.
    std::size_t n = decode_cp(line, i, cp);
    if (is_unicode_space(cp)) {
      if (in_token) {
        // Example: "GET /auth-callback?user=a HTTP/1.1" ends token 2 at the following space and
        // returns "/auth-callback?user=a".
        if (token == 2) return line.substr(start, i - start);
        in_token = false;
      }
    } else if (!in_token) {
      in_token = true;
      ++token;
      start = i;
    }
    i += n;
  }
  if (in_token && token == 2) return line.substr(start);
  return {};
}

std::string reply_with_page(std::string_view status_line, std::string_view page) {
  std::string r;
  r.append(status_line).append("\r\n");
  r.append("Access-Control-Allow-Origin: *\r\n");
  r.append("Content-Type: text/html; charset=utf-8\r\n");
  // Content-Length is the page's byte count, not its character count.
  r.append("Content-Length: ").append(std::to_string(page.size())).append("\r\n\r\n");
  r.append(page);
  return r;
}

// A missing key gives an empty string, so callers treat absent and empty values alike.
std::string non_empty(const std::map<std::string, std::string>& params, const std::string& key) {
  auto it = params.find(key);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 1;
    std::size_t n = utf8_seq(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string decode_value(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size();) {
    char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
      ++i;
    } else if (c == '%') {
      std::size_t j = i + 1;
      // Takes up to two whole UTF-8 characters after '%', so a malformed escape never splits a
      // character: "%zz" and "%é1" are each dropped whole.
      for (int k = 0; k < 2 && j < raw.size(); ++k) j += char_len(raw, j);
      // Example: "%41" appends 'A' and "%4" at the end appends byte 04; a failed parse appends
      // nothing, but i still moves past the characters taken.
      if (auto v = parse_hex_byte(raw.substr(i + 1, j - i - 1))) bytes.push_back(static_cast<char>(*v));
      i = j;
    } else {
      std::size_t n = char_len(raw, i);
      bytes.append(raw.substr(i, n));
      i += n;
    }
  }
  // Escapes can produce any byte, so the result is repaired: "%FF" becomes one U+FFFD.
  return to_utf8_lossy(bytes);
}

std::string_view query_of(std::string_view text) {
  auto q = text.find('?');
  if (q == std::string_view::npos) return {};
  auto rest = text.substr(q + 1);
  // Anything after a second '?' is ignored: "a?x=1?y=2" gives "x=1".
  auto end = rest.find('?');
  return end == std::string_view::npos ? rest : rest.substr(0, end);
}

std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> params;
  std::size_t pos = 0;
  while (true) {
    auto amp = query.find('&', pos);
    auto piece = query.substr(pos, amp == std::string_view::npos ? std::string_view::npos : amp - pos);
    auto eq = piece.find('=');
    if (eq == std::string_view::npos) {
      // A piece without '=' becomes a key with an empty value, so an empty query or "a&&b" also
      // stores the key "".
      params.insert_or_assign(std::string(piece), std::string());
    } else {
      // Keys stay raw while values are decoded, and insert_or_assign makes the last repeat of a
      // key win.
      params.insert_or_assign(std::string(piece.substr(0, eq)), decode_value(piece.substr(eq + 1)));
    }
    if (amp == std::string_view::npos) break;
    pos = amp + 1;
  }
  return params;
}

std::string_view trim_line_end(std::string_view line) {
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

Outcome handle_request_line(std::string_view line) {
  Outcome out;
  // Only GET lines whose path begins with /auth-callback go further; every other line gets an
  // empty 404 and no event.
  if (!line.starts_with("GET /auth-callback")) {
    out.reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    return out;
  }
  auto params = parse_query(query_of(second_token(line)));
  // The error is looked at only when user is missing or empty.
  if (auto user = non_empty(params, "user"); !user.empty()) {
    out.event = Event{"auth-callback", {{"user", user}}};
    // Only the success route asks for the main window to be shown.
    out.show_window = true;
    out.reply = reply_with_page("HTTP/1.1 200 OK", kSuccessPage);
  } else if (auto error = non_empty(params, "error"); !error.empty()) {
    out.event = Event{"auth-error", {{"error", error}}};
    out.reply = reply_with_page("HTTP/1.1 200 OK", kFailurePage);
  } else {
    out.reply = reply_with_page("HTTP/1.1 400 Bad Request", kFailurePage);
  }
  return out;
}

std::vector<Event> events_from_deep_link(const nlohmann::json& payload) {
  std::vector<Event> events;
  if (!payload.is_array()) return events;
  for (const auto& item : payload) {
    // All or nothing: a single non-string element discards the whole array before any event is
    // built.
    if (!item.is_string()) return {};
  }
  for (const auto& item : payload) {
    const auto& url = item.get_ref<const std::string&>();
    // A plain substring test; URLs without the text are skipped without affecting the others.
    if (url.find("auth-callback") == std::string::npos) continue;
    auto params = parse_query(query_of(url));
    if (auto user = non_empty(params, "user"); !user.empty()) {
      // An error parameter is ignored on this route; only a non-empty user yields an event.
      events.push_back(Event{"auth-callback", {{"user", user}}});
    }
  }
  return events;
}

}  // namespace lexora::auth
