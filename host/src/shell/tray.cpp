/*
 * Creates the desktop tray indicator. The embedded PNG is written into a directory because the
 * indicator looks its icon up by name in a path. The indicator then gets a title, a two-item menu
 * and an active status. Each menu item carries a widget name so that tray_menu_item can find it
 * again. That lookup picks the item fired by the indicator's secondary activation.
 */
#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <stdexcept>

#include "lexora/profile.h"
#include "shell/embedded.h"

namespace lexora {

GtkWidget* build_tray_menu(App& app) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("显示窗口");
  GtkWidget* quit = gtk_menu_item_new_with_label("退出");
  gtk_widget_set_name(show, "show");
  gtk_widget_set_name(quit, "quit");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  // Capture-less lambdas become plain function pointers through unary +, as G_CALLBACK needs. The
  // swapped connection passes &app as their only argument, so app must outlive the menu.
  g_signal_connect_swapped(show, "activate", G_CALLBACK(+[](App* a) { a->show_main_window(); }), &app);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](App* a) { a->exit(0); }), &app);
  gtk_widget_show_all(menu);
  return menu;
}

// A linear search by widget name over the menu's direct children. Only the GList is freed, not the
// widgets it points to.
GtkWidget* tray_menu_item(GtkWidget* menu, const char* id) {
  GtkWidget* found = nullptr;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* i = items; i && !found; i = i->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(i->data)), id) == 0) found = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  return found;
}

void build_tray(GtkApp& app, const std::filesystem::path& icon_dir) {
  std::error_code ec;
  // create_directories also succeeds when the directory already exists, so only a real failure
  // throws.
  std::filesystem::create_directories(icon_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + icon_dir.string() + ": " + ec.message());
  auto icon = embedded_icon_png();
  auto file = icon_dir / "lexora.png";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  // A failed open or a short write throws, and the file is closed on both paths.
  if (!f || std::fwrite(icon.data(), 1, icon.size(), f) != icon.size()) {
    if (f) std::fclose(f);
    throw std::runtime_error("cannot write the tray icon " + file.string());
  }
  std::fclose(f);

  // The icon name "lexora" refers to the lexora.png written above, which the indicator finds in
  // icon_dir.
  AppIndicator* indicator = app_indicator_new_with_path(std::string(profile::kIdentifier).c_str(), "lexora",
                                                        APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir.c_str());
  if (!indicator) throw std::runtime_error("cannot create the tray icon");
  app_indicator_set_title(indicator, std::string(profile::kProductName).c_str());

  GtkWidget* menu = build_tray_menu(app);
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  // Indicators report no left click; the middle click stands in for "show" where it exists.
  app_indicator_set_secondary_activate_target(indicator, tray_menu_item(menu, "show"));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // The indicator lives as long as the process.
}

}  // namespace lexora
