// The page-side commands of the shell's facilities (application, events, window, web view,
// path, image, menu, tray, deep link, clipboard, link opener). Only pages on granted origins
// reach them; the bridge checks that.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "shell/window/gtk_app.h"

namespace lexora {

struct FacilityCommand {
  CommandKind kind;  // Async ones run on a worker thread, the reply comes back on the UI thread
  std::function<CommandResult(const nlohmann::json& args)> run;
};

using FacilityTable = std::map<std::string, FacilityCommand, std::less<>>;

struct Facilities {
  FacilityTable commands;
  // A new page was committed: the images, menus and trays the last page built go with it.
  std::function<void()> page_changed;
};

// Everything but the HTTP bridge, which moves bytes over the ipc scheme instead.
Facilities make_facilities(GtkApp& app);

// The link-opening rule's schemes: only these reach the system handler.
bool is_openable_link(std::string_view url);

// Hands a URL to the system's default handler (UI thread).
CommandResult open_with_system(const std::string& url);

}  // namespace lexora
