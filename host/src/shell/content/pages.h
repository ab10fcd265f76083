// The embedded pages: lookup in the page table, content types, and the content security
// policy sent with every HTML page.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

struct PageEntry {
  std::string_view path;                       // "/index.html"
  std::span<const unsigned char> brotli;       // compressed bytes
  std::span<const std::string_view> script_hashes;  // 'sha256-…' of inline scripts (HTML only)
};

class PageTable {
 public:
  explicit PageTable(std::span<const PageEntry> entries);
  // The entry answering a request path: the path, path.html, path/index.html, else the root
  // page. Paths with encoded separators or dot segments only ever get the root page.
  [[nodiscard]] const PageEntry* lookup(std::string_view request_path) const;
  [[nodiscard]] const PageEntry* find(std::string_view exact) const;

  // The decompressed bytes of an entry of this table: decompressed on first use, then kept for
  // the life of the table (copies share them); null when the stored stream is corrupt. Safe
  // from any thread.
  [[nodiscard]] std::shared_ptr<const std::string> body(const PageEntry& entry) const;

 private:
  struct Cache;
  std::span<const PageEntry> entries_;
  std::shared_ptr<Cache> cache_;
};

// Decompresses a Brotli stream; nothing when it is corrupt.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> data);

// Content type from the extension, else from the first bytes.
std::string content_type_for(std::string_view path, std::string_view body);

struct CspSources {
  std::string page_scheme;        // "lexora"
  std::string ipc_scheme;         // "ipc"
  std::string web_site_origin;
  std::string web_site_staging_origin;
  std::string package_cdn_origin;
  std::string font_host_origin;
  std::vector<std::string> connect_hosts;
};

// The policy for one HTML page: script-src gets the page's hashes, the global hashes and a
// nonce for each injected script.
std::string build_csp(const CspSources& src, std::span<const std::string_view> page_hashes,
                      std::span<const std::string> global_hashes, std::span<const std::string> nonces);

// 'sha256-<base64>' of a text.
std::string csp_hash(std::string_view text);

}  // namespace lexora
