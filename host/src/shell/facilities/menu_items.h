// The widgets behind a page's menus: the item kinds, what is kept on each widget, holding and
// releasing them, building them from a page's options and looking them up by resource id.
// Shared by the menu and tray commands; UI thread only.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/facilities/resources.h"
#include "shell/window/gtk_app.h"

namespace lexora::menu_items {

using json = nlohmann::json;

// The item kinds, by the names pages use.
enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
const char* kind_name(Kind k);
Kind kind_from(const std::string& name);

struct Predefined;  // items that do the desktop's own work instead of raising an event

// What this module knows of a menu widget it built, kept on the widget for its life.
struct Entry {
  Kind kind;
  std::string id;
  GtkWidget* label = nullptr;  // the item's text (an accelerator label); held
  GtkWidget* image = nullptr;  // an Icon item's picture; held
  GtkWidget* shell = nullptr;  // Menu and Submenu: the GtkMenu holding the items
  const Predefined* predefined = nullptr;
  std::int64_t rid = 0;  // its open resource id, 0 when none
  int holders = 0;       // Menu: the resources and trays using it
  gulong activate_handler = 0;
  ~Entry() {
    if (label) g_object_unref(label);
    if (image) g_object_unref(image);
  }
};

Entry* entry_of(GtkWidget* w);

// A reference on a menu widget. A top-level Menu belongs to its popup window rather than to its
// references, so the last holder destroys it.
void hold(GtkWidget* w);
void release(GtkWidget* w);

// Holds widgets while a command works on them.
struct Held {
  std::vector<GtkWidget*> widgets;
  Held() = default;
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;
  ~Held() {
    for (GtkWidget* w : widgets) release(w);
  }
};

// The resource of a menu or item: one hold on its widget.
struct MenuHandle : Resources::Resource {
  explicit MenuHandle(GtkWidget* w) : widget(w) { hold(w); }
  ~MenuHandle() override {
    entry_of(widget)->rid = 0;
    release(widget);
  }
  GtkWidget* widget;
};

// The resource id of a widget, opening a new one when the page closed the last (items and
// get may hand back items the page built inline or closed).
std::int64_t rid_of(Resources& res, GtkWidget* w);
// [rid, id, kind] as pages read an item.
json describe(Resources& res, GtkWidget* w);

// The menu widget `rid`, which must be of `kind` (both as the page sends them).
GtkWidget* widget_of(const Resources& res, const json& rid, const json& kind);
// The widget named by the "rid" and "kind" arguments.
GtkWidget* target(const Resources& res, const json& args);
// The GtkMenu holding a Menu's or Submenu's items; throws for other kinds.
GtkWidget* shell_of(GtkWidget* w);
std::vector<GtkWidget*> children_of(GtkWidget* shell);

// "CmdOrCtrl+Shift+S" and the like: modifiers, then one key.
std::pair<guint, GdkModifierType> parse_accelerator(const std::string& text);
void set_accel(GtkWidget* label, const std::optional<std::string>& accelerator);

GdkPixbuf* pixbuf_of(const Image& image);
// An icon argument: an image's resource id, or null for none.
std::shared_ptr<Image> image_arg(const Resources& res, const json& args, const char* name);
void show_icon(GtkWidget* image, const std::shared_ptr<Image>& icon);

// A fresh id with this prefix, for items and trays the page gave none.
std::string next_id(const char* prefix);

// A new menu or item from the page's options, with one hold the caller owns.
GtkWidget* build(GtkApp& app, Resources& res, Kind kind, const json& o);
// Levels of submenus a page's menu may have; deeper ones are refused (nothing a person could
// use, and every walk over the menu recurses once per level).
inline constexpr int kMaxMenuDepth = 10;

// Puts the listed items into `shell` at `position` (-1: at the end), all or none.
void insert_items(GtkApp& app, Resources& res, GtkWidget* shell, const json& list, int position);
int position_arg(const json& args, std::size_t count, bool may_be_end);
GtkWidget* find_by_id(GtkWidget* shell, const std::string& id);

}  // namespace lexora::menu_items
