/*
 * Checks the packaged-page table and its helpers: how a request path resolves to an entry, how
 * compressed bodies are decompressed once and shared between table copies and threads, how a
 * content type is chosen by extension or leading bytes, and how a content security policy is
 * assembled from sources, hashes and nonces.
 */
#include <gtest/gtest.h>

#include <thread>

#include "brotli_support.h"
#include "shell/content/pages.h"

using namespace lexora;

// Resolution tries the exact path, then a directory's index.html, then the path with ".html".
// Anything else falls back to /index.html, including paths with dot segments, encoded slashes,
// backslashes or dots, bad percent escapes, or no text at all; "%20" is decoded to a space.
TEST(Pages, LookupChain) {
  auto blob = compress("x");
  std::vector<PageEntry> entries;
  for (auto p : {"/index.html", "/transcribe/index.html", "/about.html", "/lib/record/audio-processor.js",
                 "/assets/a b.js", "/404.html"}) {
    entries.push_back({p, blob, {}});
  }
  PageTable table(entries);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/transcribe", "/transcribe/index.html"},
      {"/transcribe/", "/transcribe/index.html"},
      {"/about", "/about.html"},
      {"/lib/record/audio-processor.js", "/lib/record/audio-processor.js"},
      {"/records/abc-123", "/index.html"},  // client-side route
      {"/assets/a%20b.js", "/assets/a b.js"},
      {"/lib/record/../record/audio-processor.js", "/index.html"},
      {"/lib%2Frecord/audio-processor.js", "/index.html"},
      {"/lib%5crecord", "/index.html"},
      {"/%2e%2e/index.html", "/index.html"},
      {"/bad%zz", "/index.html"},
      {"", "/index.html"},
  };
  for (const auto& [request, want] : cases) {
    SCOPED_TRACE(request);
    const auto* e = table.lookup(request);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->path, want);
  }
  EXPECT_EQ(brotli_decompress(blob), "x");
  // Dropping the last byte truncates the stream, so decompression reports failure instead of
  // partial text.
  std::vector<unsigned char> corrupt(blob.begin(), blob.end() - 1);
  EXPECT_EQ(brotli_decompress(corrupt), std::nullopt);
}

// Bodies are decompressed once and kept: every request, from any copy of the table and any
// thread, gets the same bytes; a corrupt stream gives nothing (and is not retried into bytes).
TEST(Pages, BodiesAreDecompressedOnceAndShared) {
  auto page = compress("<!doctype html>page");
  std::vector<unsigned char> corrupt(page.begin(), page.end() - 1);
  const std::vector<PageEntry> entries{{"/index.html", page, {}}, {"/broken.js", corrupt, {}}};
  PageTable table(entries);
  // The copy is taken before any body is requested; the pointer check below shows it shares the
  // same decompressed body.
  const PageTable copy = table;
  std::vector<std::shared_ptr<const std::string>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Odd-numbered threads use the copy and even ones the original, all racing on the same entry.
    threads.emplace_back([&, i] { seen[i] = (i % 2 ? copy : table).body(*table.find("/index.html")); });
  }
  for (auto& t : threads) t.join();
  ASSERT_NE(seen[0], nullptr);
  EXPECT_EQ(*seen[0], "<!doctype html>page");
  // Each thread gets the same pointer, not merely equal bytes.
  for (const auto& s : seen) EXPECT_EQ(s.get(), seen[0].get());
  EXPECT_EQ(table.body(*table.find("/broken.js")), nullptr);
  EXPECT_EQ(table.body(*table.find("/broken.js")), nullptr);
  // An entry of another table is not ours to answer.
  const PageEntry stranger{"/index.html", page, {}};
  // Same path and bytes, but the entry is not one of this table's own, so no body is given.
  EXPECT_EQ(table.body(stranger), nullptr);
}

TEST(Pages, ContentTypes) {
  EXPECT_EQ(content_type_for("/index.html", ""), "text/html; charset=utf-8");
  // Extensions are matched regardless of letter case.
  EXPECT_EQ(content_type_for("/assets/x.JS", ""), "text/javascript; charset=utf-8");
  EXPECT_EQ(content_type_for("/a.woff2", ""), "font/woff2");
  EXPECT_EQ(content_type_for("/a.svg", ""), "image/svg+xml");
  // With no extension the leading bytes decide; leading whitespace before a doctype still counts
  // as HTML.
  EXPECT_EQ(content_type_for("/favicon", "\x89PNG\r\n"), "image/png");
  EXPECT_EQ(content_type_for("/page", "  <!DOCTYPE html><html>"), "text/html; charset=utf-8");
  // A dot in a directory name is not an extension, and unrecognised bytes give the generic binary
  // type.
  EXPECT_EQ(content_type_for("/x.dir/data", "\x01\x02"), "application/octet-stream");
}

TEST(Pages, ContentSecurityPolicy) {
  CspSources src{"lexora",
                 "ipc",
                 "https://www.lexora.example",
                 "https://staging.lexora.example",
                 "https://cdn.lexora.example",
                 "https://fonts.gstatic.com",
                 {"https://www.lexora.example", "https://*.lexora.example", "wss://*.lexora-service.example"}};
  std::vector<std::string_view> page{"'sha256-AAA='"};
  std::vector<std::string> global{"'sha256-BBB='"};
  std::vector<std::string> nonces{"n1"};
  // The page hashes, then the global hashes, then the nonces are appended to script-src in that
  // order. The first scheme is allowed in default-src, and the second becomes both a scheme and an
  // http host name in connect-src.
  EXPECT_EQ(build_csp(src, page, global, nonces),
            "default-src 'self' lexora: https: data: blob: 'unsafe-inline' 'unsafe-eval'; "
            "script-src 'self' 'unsafe-inline' 'unsafe-eval' https://cdn.lexora.example https://www.lexora.example "
            "https://staging.lexora.example 'sha256-AAA=' 'sha256-BBB=' 'nonce-n1'; "
            "connect-src 'self' ipc: http://ipc.localhost https://www.lexora.example https://staging.lexora.example "
            "https://*.lexora.example wss://*.lexora-service.example; "
            "font-src 'self' https://fonts.gstatic.com data:; "
            "img-src 'self' https: data: blob:; "
            "media-src 'self' blob: https:");
  // Known answer: SHA-256 of "alert(1)".
  EXPECT_EQ(csp_hash("alert(1)"), "'sha256-bhHHL3z2vDgxUt0W3dWQOrprscmda2Y5pLsLg4GF+pI='");
}
