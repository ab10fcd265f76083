// A page's downloads: blob: and data: downloads started by a page of a granted origin are
// saved into the user's download folder; every other download is refused. The page learns
// the outcome through the events "download:finished" and "download:failed".
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include "lib/app.h"

namespace lexora {

// Whether `url` is a blob: or data: URL that a page showing `page_url` may save: a blob of
// the page's own origin, or a data: URL, and the page on a granted origin.
bool may_save_download(std::string_view url, std::string_view page_url,
                       const std::function<bool(std::string_view origin)>& is_granted);

// Connects to the web context's downloads for the life of the process.
void handle_downloads(WebKitWebContext* context, App& app, std::function<bool(std::string_view origin)> is_granted);

}  // namespace lexora
