// Which pages the main frame may show. The host's own pages, the start page's origin and the
// granted origins may; the development server's origin is granted too, but a process of any
// user can listen on its port, so the main frame goes there only when the build starts there.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace lexora {

struct MainFrameOrigins {
  std::string page;   // the host's own pages
  std::string start;  // the start URL's
  std::vector<std::string> granted;
  std::string development;  // the local development server's
};

bool main_frame_may_show(std::string_view url, const MainFrameOrigins& origins);

}  // namespace lexora
