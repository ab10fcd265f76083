// The tray icon with its menu "显示窗口" / "退出".
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>

#include "shell/window/gtk_app.h"

namespace lexora {

// The tray menu: "显示窗口" (widget name "show") shows the main window, "退出" ("quit") ends the
// application with exit code 0. Its popup window owns it; gtk_widget_destroy frees it.
GtkWidget* build_tray_menu(App& app);

// The item of `menu` with the given id; null when there is none.
GtkWidget* tray_menu_item(GtkWidget* menu, const char* id);

// Builds the tray icon from the application icon (written to `icon_dir` for the indicator
// service). Throws std::runtime_error when it cannot be created.
void build_tray(GtkApp& app, const std::filesystem::path& icon_dir);

// The bus name a tray host (the StatusNotifierItem watcher) owns on the session bus.
inline constexpr const char* kTrayWatcherName = "org.kde.StatusNotifierWatcher";

// Keeps app.tray_present() in step with the watcher's name on the session bus (no bus: no tray).
// When the tray host goes away while the main window is hidden, the window is shown again:
// nothing else could bring it back.
void watch_tray_host(GtkApp& app);

// A close request of the main window: hidden while a tray host shows our icon; minimised
// otherwise, so that the window stays reachable from the task bar.
void close_main_window(const GtkApp& app, GtkWidget* window);

// Without a tray host, the ways to quit that the tray menu would give: "退出" at the end of the
// page's context menu, and Ctrl+Q in the main window. Nothing is added while a tray host is present.
void add_quit_to_context_menu(GtkApp& app, WebKitContextMenu* menu);
// Connects Ctrl+Q on `window` (before the page sees the key).
void connect_quit_shortcut(GtkApp& app, GtkWidget* window);

}  // namespace lexora
