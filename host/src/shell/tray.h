// The tray icon with its menu "显示窗口" / "退出".
#pragma once

#include <filesystem>

#include "shell/gtk_app.h"

namespace lexora {

// The tray menu: "显示窗口" (widget name "show") shows the main window, "退出" ("quit") ends the
// application with exit code 0. Its popup window owns it; gtk_widget_destroy frees it.
GtkWidget* build_tray_menu(App& app);

// The item of `menu` with the given id; null when there is none.
GtkWidget* tray_menu_item(GtkWidget* menu, const char* id);

// Builds the tray icon from the application icon (written to `icon_dir` for the indicator
// service). Throws std::runtime_error when it cannot be created.
void build_tray(GtkApp& app, const std::filesystem::path& icon_dir);

}  // namespace lexora
