// Capture devices for granted frames only. WebKitGTK's permission request does not say which
// frame asked (only the top page's address is known there), so the rule is enforced inside
// every frame: a script that runs before the frame's own scripts takes getUserMedia and
// getDisplayMedia away from any frame whose security origin is not granted.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace lexora {

// The guard's source for these granted origins (serialised, e.g. "lexora://localhost").
std::string media_guard_script(const std::vector<std::string>& granted_origins);

// Adds the guard to every frame of the views using `ucm`, at document start.
void add_media_guard(WebKitUserContentManager* ucm, const std::vector<std::string>& granted_origins);

}  // namespace lexora
