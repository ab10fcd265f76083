/*
 * Serves embedded Brotli-compressed pages. PageTable maps a request path to an entry, falling back
 * to /index.html. It decompresses each entry's bytes once and caches them in a slot indexed by the
 * entry's position in the table. Content types come from the extension or from the body's leading
 * bytes. Inline script hashes and fixed and configured sources are assembled into a content
 * security policy.
 */
#include "pages.h"

#include <brotli/decode.h>
#include <glib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <mutex>

namespace lexora {

// There is one slot per entry, made with the table and shared by its copies. The once_flag lets
// the first caller decompress while others wait. A failed decompression still completes call_once,
// so that entry's body stays null for good.
struct PageTable::Cache {
  struct Slot {
    std::once_flag once;
    std::shared_ptr<const std::string> body;
  };
  explicit Cache(std::size_t n) : slots(std::make_unique<Slot[]>(n)) {}
  std::unique_ptr<Slot[]> slots;
};

PageTable::PageTable(std::span<const PageEntry> entries)
    : entries_(entries), cache_(std::make_shared<Cache>(entries.size())) {}

std::shared_ptr<const std::string> PageTable::body(const PageEntry& entry) const {
  const PageEntry* begin = entries_.data();
  // Refuses an entry that does not lie inside entries_ before its address is turned into a slot
  // index; std::less gives a total order even for unrelated pointers.
  if (!std::less_equal<>{}(begin, &entry) || !std::less<>{}(&entry, begin + entries_.size())) return nullptr;
  auto& slot = cache_->slots[static_cast<std::size_t>(&entry - begin)];
  std::call_once(slot.once, [&] {
    if (auto text = brotli_decompress(entry.brotli)) slot.body = std::make_shared<const std::string>(std::move(*text));
  });
  return slot.body;
}

const PageEntry* PageTable::find(std::string_view exact) const {
  for (const auto& e : entries_) {
    if (e.path == exact) return &e;
  }
  return nullptr;
}

namespace {

// Checks every segment between slashes, including the empty ones at either end; for example,
// /a/../b yields the segments "", "a" and "..", so it is true.
bool has_dot_segment(std::string_view path) {
  std::size_t pos = 0;
  while (pos <= path.size()) {
    auto slash = path.find('/', pos);
    auto seg = path.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    if (seg == "." || seg == "..") return true;
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return false;
}

// Percent-decodes a path; nothing for encoded separators, NUL, or a bad escape.
std::optional<std::string> decode_path(std::string_view path) {
  std::string out;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      out += path[i];
      continue;
    }
    // An escape needs two hex digits after '%'; the i + 2 >= size test refuses a truncated one
    // such as "/a%4".
    if (i + 2 >= path.size() || !g_ascii_isxdigit(path[i + 1]) || !g_ascii_isxdigit(path[i + 2])) return std::nullopt;
    int v = g_ascii_xdigit_value(path[i + 1]) * 16 + g_ascii_xdigit_value(path[i + 2]);
    // A decoded '/' or '\\' would form segments the later dot-segment check never sees, so the
    // whole path is refused.
    if (v == '/' || v == '\\' || v == 0) return std::nullopt;
    out += static_cast<char>(v);
    i += 2;
  }
  return out;
}

}  // namespace

// Decodes and vets the path before any search. For example, /docs tries /docs, /docs.html and then
// /docs/index.html, while /docs/ tries /docs/, /docs/.html and then /docs/index.html. p.back() is
// safe because an empty path was already sent to the root page.
const PageEntry* PageTable::lookup(std::string_view request_path) const {
  auto root = [&] { return find("/index.html"); };
  auto decoded = decode_path(request_path);
  if (!decoded || decoded->empty() || decoded->front() != '/' || decoded->find('\\') != std::string::npos ||
      has_dot_segment(*decoded)) {
    return root();
  }
  const std::string& p = *decoded;
  if (auto e = find(p)) return e;
  if (auto e = find(p + ".html")) return e;
  if (auto e = find(p.back() == '/' ? p + "index.html" : p + "/index.html")) return e;
  return root();
}

// Decodes into 64 KiB chunks, appending what each call produced, and loops only while the decoder
// asks for more output room. A truncated stream (needing more input) or a decoding error ends the
// loop and yields nothing.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::string out;
  std::array<unsigned char, 65536> buf{};
  std::size_t avail_in = data.size();
  const std::uint8_t* next_in = data.data();
  BrotliDecoderResult r;
  do {
    std::size_t avail_out = buf.size();
    std::uint8_t* next_out = buf.data();
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - avail_out);
  } while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(st);
  if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::string content_type_for(std::string_view path, std::string_view body) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "application/xml"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".wasm", "application/wasm"},
      {".mp3", "audio/mpeg"},
      {".wav", "audio/wav"},
      {".webm", "video/webm"},
      {".mp4", "video/mp4"},
  }};
  // The extension takes precedence. It is the suffix after the last dot of the final segment,
  // lower-cased, so /img/Logo.PNG gives ".png" and image/png.
  auto slash = path.rfind('/');
  auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    std::ranges::transform(ext, ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  auto starts = [&](std::string_view magic) { return body.starts_with(magic); };
  if (starts("\x89PNG")) return "image/png";
  if (starts("\xFF\xD8\xFF")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  if (starts("wOF2")) return "font/woff2";
  // The wasm magic begins with NUL, so its length is given explicitly; a plain literal would stop
  // at the NUL and match every body.
  if (starts(std::string_view("\0asm", 4))) return "application/wasm";
  // Only the first 64 bytes are lower-cased and searched, after leading blanks, for an HTML start
  // or a JSON bracket.
  std::string head(body.substr(0, 64));
  std::ranges::transform(head, head.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto start = head.find_first_not_of(" \t\r\n");
  if (start != std::string::npos && (head.compare(start, 9, "<!doctype") == 0 || head.compare(start, 5, "<html") == 0)) {
    return "text/html; charset=utf-8";
  }
  if (start != std::string::npos && (head[start] == '{' || head[start] == '[')) return "application/json";
  return "application/octet-stream";
}

// Computes the SHA-256 digest of the exact bytes, base64-encoded and quoted as a CSP hash source;
// the 32-byte buffer fits the SHA-256 digest.
std::string csp_hash(std::string_view text) {
  GChecksum* c = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(c, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(c, digest, &len);
  g_checksum_free(c);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out = "'sha256-" + std::string(b64) + "'";
  g_free(b64);
  return out;
}

// Builds six directives joined by "; ". Each keeps its sources in order, skipping empty strings
// and duplicates within that directive, so unset origins leave no blank tokens.
std::string build_csp(const CspSources& src, std::span<const std::string_view> page_hashes,
                      std::span<const std::string> global_hashes, std::span<const std::string> nonces) {
  std::vector<std::string> seen;
  auto directive = [&](std::string_view name, const std::vector<std::string>& sources) {
    std::string d(name);
    seen.clear();
    for (const auto& s : sources) {
      if (s.empty() || std::ranges::find(seen, s) != seen.end()) continue;
      seen.push_back(s);
      d += " " + s;
    }
    return d;
  };
  std::vector<std::string> script{"'self'", "'unsafe-inline'", "'unsafe-eval'", src.package_cdn_origin,
                                  src.web_site_origin, src.web_site_staging_origin};
  for (auto h : page_hashes) script.emplace_back(h);
  for (const auto& h : global_hashes) script.push_back(h);
  for (const auto& n : nonces) script.push_back("'nonce-" + n + "'");

  std::vector<std::string> connect{"'self'", src.ipc_scheme + ":", "http://" + src.ipc_scheme + ".localhost",
                                   src.web_site_origin, src.web_site_staging_origin};
  connect.insert(connect.end(), src.connect_hosts.begin(), src.connect_hosts.end());

  std::string csp;
  csp += directive("default-src", {"'self'", src.page_scheme + ":", "https:", "data:", "blob:", "'unsafe-inline'",
                                   "'unsafe-eval'"});
  csp += "; " + directive("script-src", script);
  csp += "; " + directive("connect-src", connect);
  csp += "; " + directive("font-src", {"'self'", src.font_host_origin, "data:"});
  csp += "; " + directive("img-src", {"'self'", "https:", "data:", "blob:"});
  csp += "; " + directive("media-src", {"'self'", "blob:", "https:"});
  return csp;
}

}  // namespace lexora
