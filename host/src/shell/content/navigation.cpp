/*
 * Checks a main-frame URL's origin against the configured origins.
 */
#include "shell/content/navigation.h"

#include <algorithm>

#include "shell/content/scope.h"

namespace lexora {

bool main_frame_may_show(std::string_view url, const MainFrameOrigins& origins) {
  if (url == "about:blank") return true;
  auto origin = origin_of(url);
  if (!origin || origin->empty()) return false;
  if (*origin == origins.start || *origin == origins.page) return true;
  // Start and page are tested first, so a build that starts on the development server still
  // reaches it.
  if (*origin == origins.development) return false;
  return std::ranges::find(origins.granted, *origin) != origins.granted.end();
}

}  // namespace lexora
