// The tray menu over the real application handle and a real window on the test display: its two
// items, "show" bringing a hidden main window back with the input focus, and "quit" ending the
// event loop with exit code 0.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "shell/gtk_app.h"
#include "shell/tray.h"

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

  bool timed_out = false;
  const guint watchdog = g_timeout_add_seconds(
      20, +[](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      &timed_out);
  auto click_quit = [&] { gtk_menu_item_activate(GTK_MENU_ITEM(quit)); };
  from_loop(&click_quit);
  gtk_main();
  ASSERT_FALSE(timed_out) << "the event loop did not end";
  g_source_remove(watchdog);
  EXPECT_EQ(app_.exit_code(), 0);
  EXPECT_FALSE(gtk_widget_get_visible(window_));
}

}  // namespace
}  // namespace lexora
