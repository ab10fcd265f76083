// A page's downloads: blob: downloads of the page's own origin, started while a page of a
// granted origin is shown, are saved into the user's download folder, a few per page load;
// every other download is refused. The page learns the outcome through the events
// "download:finished" and "download:failed".
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace lexora {

// Whether `url` is a blob: URL that a page showing `page_url` may save: a blob of the page's own
// origin, and the page on a granted origin. data: URLs are refused: any frame of the page can
// make one, and the page's own exports are blobs.
bool may_save_download(std::string_view url, std::string_view page_url,
                       const std::function<bool(std::string_view origin)>& is_granted);

// What one page load may save, so that a page cannot fill the disk or the folder. The app is
// one long-lived page, so the count leaves room for a long session's exports.
struct DownloadLimits {
  int max_files = 100;
  std::uint64_t max_bytes = 4ull << 30;
};

// Connects to the web context's downloads for the life of the process.
void handle_downloads(WebKitWebContext* context, App& app,
                      std::function<bool(std::string_view origin)> is_granted,
                      DownloadLimits limits = {});

}  // namespace lexora
