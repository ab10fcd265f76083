/*
 * Builds the tray indicator with its two-item menu, and ties window closing and quitting to
 * whether a tray host owns the watcher name on the session bus. watch_tray_host() keeps
 * GtkApp::tray_present() current. close_main_window(), the context-menu quit item and Ctrl+Q all
 * read that flag, so the extra ways to quit exist only while no tray host is present.
 */
#include "shell/window/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <stdexcept>

#include "lexora/profile.h"
#include "lib/quit_gate.h"
#include "shell/content/embedded.h"

namespace lexora {

GtkWidget* build_tray_menu(App& app) {
  GtkWidget* menu = gtk_menu_new();
  GtkWidget* show = gtk_menu_item_new_with_label("显示窗口");
  GtkWidget* quit = gtk_menu_item_new_with_label("退出");
  // Widget names are the ids tray_menu_item() looks up, independent of the label text.
  gtk_widget_set_name(show, "show");
  gtk_widget_set_name(quit, "quit");
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), show);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), quit);
  // The unary + turns the captureless lambda into a plain function pointer for G_CALLBACK; the
  // swapped connection passes &app as its first argument, so app must outlive the menu.
  g_signal_connect_swapped(show, "activate", G_CALLBACK(+[](App* a) { a->show_main_window(); }), &app);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](App* a) { request_quit(*a); }), &app);
  gtk_widget_show_all(menu);
  return menu;
}

GtkWidget* tray_menu_item(GtkWidget* menu, const char* id) {
  GtkWidget* found = nullptr;
  // The returned list is new and must be freed, but the children it points to are not.
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  // The loop stops at the first match, and found stays null when no item has the id.
  for (GList* i = items; i && !found; i = i->next) {
    if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(i->data)), id) == 0) found = GTK_WIDGET(i->data);
  }
  g_list_free(items);
  return found;
}

void build_tray(GtkApp& app, const std::filesystem::path& icon_dir) {
  std::error_code ec;
  std::filesystem::create_directories(icon_dir, ec);
  if (ec) throw std::runtime_error("cannot create " + icon_dir.string() + ": " + ec.message());
  auto icon = embedded_icon_png();
  auto file = icon_dir / "lexora.png";
  std::FILE* f = std::fopen(file.c_str(), "wb");
  // A short write counts as failure, and the file is closed before throwing; the icon is rewritten
  // on each call.
  if (!f || std::fwrite(icon.data(), 1, icon.size(), f) != icon.size()) {
    if (f) std::fclose(f);
    throw std::runtime_error("cannot write the tray icon " + file.string());
  }
  std::fclose(f);

  // The icon name "lexora" is looked up in icon_dir, where lexora.png was just written.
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

void watch_tray_host(GtkApp& app) {
  auto appeared = +[](GDBusConnection*, const gchar*, const gchar*, gpointer data) {
    // This callback runs whenever the watcher name gains an owner.
    static_cast<GtkApp*>(data)->set_tray_present(true);
  };
  auto vanished = +[](GDBusConnection*, const gchar*, gpointer data) {
    auto* a = static_cast<GtkApp*>(data);
    const bool was_present = a->tray_present();
    a->set_tray_present(false);
    // Only a present-to-absent change shows the window, so the first report of no watcher at
    // startup leaves a hidden window alone.
    if (was_present && a->main_window() && !gtk_widget_get_visible(a->main_window())) a->show_main_window();
  };
  // Watched for the life of the process.
  g_bus_watch_name(G_BUS_TYPE_SESSION, kTrayWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, appeared, vanished, &app,
                   nullptr);
}

void close_main_window(const GtkApp& app, GtkWidget* window) {
  // With a tray host the window is hidden, since the tray can bring it back; without one it is
  // iconified.
  if (app.tray_present()) gtk_widget_hide(window);
  else gtk_window_iconify(GTK_WINDOW(window));
}

void add_quit_to_context_menu(GtkApp& app, WebKitContextMenu* menu) {
  // With a tray host the tray menu already offers quitting, so nothing is added.
  if (app.tray_present()) return;
  GSimpleAction* quit = g_simple_action_new("quit", nullptr);
  g_signal_connect_swapped(quit, "activate", G_CALLBACK(+[](App* a) { request_quit(*a); }), &app);
  webkit_context_menu_append(menu, webkit_context_menu_item_new_separator());
  webkit_context_menu_append(menu, webkit_context_menu_item_new_from_gaction(G_ACTION(quit), "退出", nullptr));
  g_object_unref(quit);
}

void connect_quit_shortcut(GtkApp& app, GtkWidget* window) {
  g_signal_connect(window, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* key, gpointer data) -> gboolean {
                     auto* a = static_cast<GtkApp*>(data);
                     // Masking to the default modifiers ignores locks such as Caps Lock, and
                     // requiring exactly Control means Ctrl+Shift+Q does not match; lower-casing
                     // the keyval accepts Q typed with Caps Lock on.
                     const guint mods = key->state & gtk_accelerator_get_default_mod_mask();
                     if (a->tray_present() || mods != GDK_CONTROL_MASK || gdk_keyval_to_lower(key->keyval) != GDK_KEY_q) {
                       return FALSE;
                     }
                     request_quit(*a);
                     // Returning TRUE stops propagation, so the page never receives this key
                     // press.
                     return TRUE;
                   }),
                   &app);
}

}  // namespace lexora
