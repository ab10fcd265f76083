// The tray icon with its menu "显示窗口" / "退出".
#pragma once

#include <filesystem>

#include "shell/gtk_app.h"

namespace lexora {

// Builds the tray icon from the application icon (written to `icon_dir` for the indicator
// service). Throws std::runtime_error when it cannot be created.
void build_tray(GtkApp& app, const std::filesystem::path& icon_dir);

}  // namespace lexora
