// The tray menu over the real application handle and a real window on the test display: its two
// items, "show" bringing a hidden main window back with the input focus, and "quit" ending the
// event loop with exit code 0.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <functional>

#include "shell/window/gtk_app.h"
#include "shell/window/tray.h"

namespace lexora {
namespace {

// Runs the main loop until `done()` holds; gives up after a generous limit so a broken menu
// fails the test instead of hanging it.
template <class Done>
bool pump_until(Done done) {
  bool expired = false;
  const guint timer = g_timeout_add_seconds(
      20, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

// Runs `fn` from inside the event loop, as a menu click would.
template <class Fn>
void from_loop(Fn* fn) {
  g_idle_add(
      +[](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      fn);
}

// Runs the event loop, does `act` from inside it, and tells whether the loop then ended by
// itself (within a generous limit).
bool ends_the_loop(const std::function<void()>& act, guint limit_seconds = 20) {
  bool timed_out = false;
  const guint watchdog = g_timeout_add_seconds(
      limit_seconds, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  auto run = [&] { act(); };
  from_loop(&run);
  gtk_main();
  if (!timed_out) g_source_remove(watchdog);
  return !timed_out;
}

class TrayMenu : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !gtk_init_check(nullptr, nullptr)) {
      GTEST_SKIP() << "needs a display (scripts/test starts Xvfb)";
    }
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), "main");
    app_.set_main_window(window_);
    menu_ = build_tray_menu(app_);
  }
  void TearDown() override {
    for (GtkWidget* w : {menu_, window_, other_}) {
      if (w) gtk_widget_destroy(w);
    }
  }

  GtkApp app_{{"lexora"}};
  GtkWidget* window_ = nullptr;
  GtkWidget* other_ = nullptr;
  GtkWidget* menu_ = nullptr;
};

TEST_F(TrayMenu, HoldsShowThenQuitEnabledWithoutAccelerators) {
  struct Item {
    std::string id, label;
  };
  std::vector<Item> items;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu_));
  for (GList* i = children; i; i = i->next) {
    GtkWidget* w = GTK_WIDGET(i->data);
    ASSERT_TRUE(GTK_IS_MENU_ITEM(w));
    items.push_back({gtk_widget_get_name(w), gtk_menu_item_get_label(GTK_MENU_ITEM(w))});
    EXPECT_TRUE(gtk_widget_is_sensitive(w)) << items.back().id;
    EXPECT_TRUE(gtk_widget_get_visible(w)) << items.back().id;
    GList* accels = gtk_widget_list_accel_closures(w);
    EXPECT_EQ(accels, nullptr) << items.back().id;
    g_list_free(accels);
    EXPECT_EQ(gtk_menu_item_get_accel_path(GTK_MENU_ITEM(w)), nullptr) << items.back().id;
  }
  g_list_free(children);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "show");
  EXPECT_EQ(items[0].label, "显示窗口");
  EXPECT_EQ(items[1].id, "quit");
  EXPECT_EQ(items[1].label, "退出");
}

TEST_F(TrayMenu, ShowBringsTheHiddenMainWindowBackWithTheFocus) {
  // The main window was shown once and closed (hidden); another window holds the focus.
  gtk_widget_show(window_);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_); }));
  gtk_widget_hide(window_);
  other_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(other_);
  gtk_window_present(GTK_WINDOW(other_));
  ASSERT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(other_)); }));
  ASSERT_FALSE(gtk_widget_get_visible(window_));

  GtkWidget* show = tray_menu_item(menu_, "show");
  ASSERT_NE(show, nullptr);
  gtk_menu_item_activate(GTK_MENU_ITEM(show));
  EXPECT_TRUE(pump_until([&] { return gtk_window_is_active(GTK_WINDOW(window_)); }));
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  EXPECT_TRUE(gtk_widget_get_mapped(window_));
  EXPECT_FALSE(gtk_window_is_active(GTK_WINDOW(other_)));
}

TEST_F(TrayMenu, QuitEndsTheEventLoopWithExitCodeZeroWhileTheWindowIsHidden) {
  // A loop ended with another code first, so the code below is the one "quit" wrote.
  GtkWidget* quit = tray_menu_item(menu_, "quit");
  ASSERT_NE(quit, nullptr);
  auto exit_three = [&] { app_.exit(3); };
  from_loop(&exit_three);
  gtk_main();
  ASSERT_EQ(app_.exit_code(), 3);

  EXPECT_TRUE(ends_the_loop([&] { gtk_menu_item_activate(GTK_MENU_ITEM(quit)); })) << "the event loop did not end";
  EXPECT_EQ(app_.exit_code(), 0);
  EXPECT_FALSE(gtk_widget_get_visible(window_));
}

// The tray host on a private session bus: none at first, then a stub watcher owning its
// name, then the stub gone again. Closing hides the window only while the host is there;
// without it the window stays reachable and Quit is offered (context menu, Ctrl+Q).
TEST_F(TrayMenu, CloseAndQuitFollowTheTrayHostOnTheSessionBus) {
  GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
  g_test_dbus_up(bus);
  watch_tray_host(app_);
  gtk_widget_show(window_);
  ASSERT_TRUE(pump_until([&] { return gtk_widget_get_mapped(window_); }));

  // No watcher: the close leaves the window on screen (minimised where a window manager can).
  EXPECT_FALSE(app_.tray_present());
  close_main_window(app_, window_);
  EXPECT_TRUE(gtk_widget_get_visible(window_));
  WebKitContextMenu* menu = webkit_context_menu_new();
  add_quit_to_context_menu(app_, menu);
  ASSERT_EQ(webkit_context_menu_get_n_items(menu), 2u);  // a separator, then "退出"
  GAction* quit = webkit_context_menu_item_get_gaction(webkit_context_menu_last(menu));
  ASSERT_NE(quit, nullptr);
  EXPECT_TRUE(ends_the_loop([&] { g_action_activate(quit, nullptr); }));
  EXPECT_EQ(app_.exit_code(), 0);
  g_object_unref(menu);

  auto press_ctrl_q = [&] {
    GdkEvent* ev = gdk_event_new(GDK_KEY_PRESS);
    ev->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(window_)));
    ev->key.keyval = GDK_KEY_q;
    ev->key.state = GDK_CONTROL_MASK;
    const gboolean handled = gtk_widget_event(window_, ev);
    gdk_event_free(ev);
    return handled != FALSE;
  };
  connect_quit_shortcut(app_, window_);
  ASSERT_TRUE(ends_the_loop([&] { app_.exit(3); }));  // a code the shortcut must overwrite
  ASSERT_EQ(app_.exit_code(), 3);
  EXPECT_TRUE(ends_the_loop([&] { EXPECT_TRUE(press_ctrl_q()); }));
  EXPECT_EQ(app_.exit_code(), 0);

  // A stub watcher takes the name: the icon shows, closing hides, nothing extra is offered.
  const guint owner = g_bus_own_name(G_BUS_TYPE_SESSION, kTrayWatcherName, G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(pump_until([&] { return app_.tray_present(); }));
  close_main_window(app_, window_);
  EXPECT_FALSE(gtk_widget_get_visible(window_));
  menu = webkit_context_menu_new();
  add_quit_to_context_menu(app_, menu);
  EXPECT_EQ(webkit_context_menu_get_n_items(menu), 0u);
  g_object_unref(menu);
  ASSERT_TRUE(ends_the_loop([&] { app_.exit(3); }));
  EXPECT_FALSE(ends_the_loop([&] { press_ctrl_q(); }, 2));  // the key does not quit
  EXPECT_EQ(app_.exit_code(), 3);

  // The tray host goes away while the window is hidden: the window comes back.
  g_bus_unown_name(owner);
  EXPECT_TRUE(pump_until([&] { return !app_.tray_present() && gtk_widget_get_visible(window_); }));
  g_test_dbus_down(bus);
  g_object_unref(bus);
}

}  // namespace
}  // namespace lexora
