// Deep-link arguments, HTTP-bridge scope matching, origins and page paths.
#include <cstddef>
#include <cstdint>
#include <string>

#include "lib/deep_link.h"
#include "shell/content/pages.h"
#include "shell/content/scope.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  if (text.find('\0') != std::string::npos) return 0;  // arguments and URLs never hold NUL
  (void)lexora::deep_link_from_args({text}, "lexora-desktop");
  static const lexora::UrlScope scope({"https://*.lexora-service.example", "http://127.0.0.1:17380"});
  if (scope.allows(text)) {
    // Whatever is allowed must canonicalise to an allowed host without user information.
    auto c = lexora::canonicalize(text);
    if (!c || (c->host != "127.0.0.1" && !c->host.ends_with(".lexora-service.example"))) __builtin_trap();
  }
  (void)lexora::origin_of(text);
  static const unsigned char kEmpty[] = {0x3b};  // empty Brotli stream
  static const lexora::PageEntry kEntries[] = {{"/index.html", kEmpty, {}}, {"/a/index.html", kEmpty, {}}};
  static const lexora::PageTable table(kEntries);
  if (!table.lookup(text)) __builtin_trap();  // every path gets a page
  return 0;
}
