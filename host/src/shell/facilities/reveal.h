// "Show in folder": the desktop's file manager selects the file in its folder.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "lib/app.h"

namespace lexora {

// How long a file manager may take to answer (it may first have to start): the call holds a
// worker thread meanwhile.
inline constexpr int kRevealWaitMs = 3000;

// Whether `path` may be shown: a file the host saved, or a path in the download folder, both
// compared after links and ".." are resolved. Any other path is refused alike, existing or
// not, so that a page learns nothing of the rest of the disk.
bool may_reveal(const std::filesystem::path& path, const std::filesystem::path& download_dir,
                const std::vector<std::filesystem::path>& saved);

// Asks the session's file manager (org.freedesktop.FileManager1.ShowItems) to show the item;
// without one, opens the folder holding it with the default handler. Refuses relative paths,
// paths may_reveal() refuses (against the download folder and the saved downloads) and paths
// that do not exist. Blocking for up to kRevealWaitMs: call it off the UI thread.
CommandResult reveal_item_in_dir(const std::string& path);

}  // namespace lexora
