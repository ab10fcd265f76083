// "Show in folder": the desktop's file manager selects the file in its folder.
#pragma once

#include <string>

#include "lib/app.h"

namespace lexora {

// Asks the session's file manager (org.freedesktop.FileManager1.ShowItems) to show the item;
// without one, opens the folder holding it with the default handler. Refuses relative paths
// and paths that do not exist. Blocking (D-Bus activation may start a file manager): call it
// off the UI thread.
CommandResult reveal_item_in_dir(const std::string& path);

}  // namespace lexora
