// Capture devices for granted frames only. WebKitGTK's permission request does not say which
// frame asked (only the top page's address is known there), so the rule is kept inside the web
// process: the capture-guard extension (host/src/webext) runs this script in every frame as its
// window object is made, and in a frame whose security origin is not granted it takes
// getUserMedia and getDisplayMedia away.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <string>
#include <vector>

namespace lexora {

// The guard's source for these granted origins (serialised, e.g. "lexora://localhost").
std::string media_guard_script(const std::vector<std::string>& granted_origins);

// The file WebKit loads the guard from, in `extension_dir`.
inline constexpr const char* kMediaGuardModule = "liblexora_capture_guard.so";

// Loads the capture-guard extension from `extension_dir` into the web processes of `context`,
// with the guard for `granted_origins`. Call before the first web view exists. False (and a line
// on stderr) when the module is not there: then no frame is guarded, and the caller must refuse
// capture devices altogether.
bool install_media_guard(WebKitWebContext* context, const std::filesystem::path& extension_dir,
                         const std::vector<std::string>& granted_origins);

}  // namespace lexora
