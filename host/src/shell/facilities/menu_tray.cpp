// The menu commands of the page-side facilities (the widgets themselves: menu_items.cpp; trays:
// page_trays.cpp).
#include "shell/facilities/menu_tray.h"

#include <stdexcept>
#include <string>
#include <vector>

#include "shell/facilities/facility_args.h"
#include "shell/facilities/menu_items.h"

namespace lexora {

using json = nlohmann::json;
using namespace menu_items;

// The widget comes back from build with one hold of its own; rid_of then opens a resource that
// takes a second hold, so build's hold is dropped only afterwards and the resource is left as the
// widget's only holder. Reading the entry after release works because the resource still keeps the
// widget alive. Missing options count as an empty object, and the page gets [rid, id].
CommandResult PageMenus::create(const json& args) {
  const Kind kind = kind_from(arg::text(args, "kind"));
  GtkWidget* w = build(app_, *resources_, kind, arg::has(args, "options") ? args["options"] : json::object());
  const std::int64_t rid = rid_of(*resources_, w);
  release(w);  // the resource holds it now
  return CommandResult::ok(json::array({rid, entry_of(w)->id}));
}

CommandResult PageMenus::add_items(const json& args, int position) {
  // shell_of throws for any kind but Menu and Submenu, so a bad target is refused before the items
  // are looked at.
  GtkWidget* shell = shell_of(target(*resources_, args));
  if (!arg::has(args, "items")) throw std::invalid_argument("missing list argument \"items\"");
  // One item may be given alone.
  const json& items = args["items"];
  // A lone object, or a two-element array that starts with an integer (one [rid, kind] reference),
  // is wrapped into a list. For example, [5, "MenuItem"] becomes [[5, "MenuItem"]], while [[5,
  // "MenuItem"], [6, "Check"]] starts with an array and stays a list.
  const bool single = items.is_object() || (items.is_array() && items.size() == 2 && items[0].is_number_integer());
  insert_items(app_, *resources_, shell, single ? json::array({items}) : items, position);
  return CommandResult::ok();
}

// -1 puts the items after the last child.
CommandResult PageMenus::append(const json& args) { return add_items(args, -1); }
// 0 puts the items before the first child.
CommandResult PageMenus::prepend(const json& args) { return add_items(args, 0); }

CommandResult PageMenus::insert(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  // The menu's current child count bounds the position, and the end is allowed. add_items resolves
  // the target a second time.
  return add_items(args, position_arg(args, children_of(shell).size(), true));
}

CommandResult PageMenus::remove(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  const json item = args.value("item", json());
  // Any other shape, such as a bare rid, is refused before any lookup.
  if (!item.is_array() || item.size() != 2) throw std::invalid_argument("\"item\" is [rid, kind] of an item");
  GtkWidget* w = widget_of(*resources_, item[0], item[1]);
  // Refuses an item that sits in another menu or in no menu at all. Because widget_of found the
  // item by its rid, its resource still holds it once it is out of this menu.
  if (gtk_widget_get_parent(w) != shell) throw std::invalid_argument("item \"" + entry_of(w)->id + "\" is not in this menu");
  gtk_container_remove(GTK_CONTAINER(shell), w);
  return CommandResult::ok();
}

CommandResult PageMenus::remove_at(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  const auto children = children_of(shell);
  // The end is not allowed here, so the index always names an existing child.
  GtkWidget* w = children[static_cast<std::size_t>(position_arg(args, children.size(), false))];
  // describe must run before the removal, because it opens a resource for an item that has none.
  json removed = describe(*resources_, w);  // its resource keeps it alive once out of the menu
  gtk_container_remove(GTK_CONTAINER(shell), w);
  return CommandResult::ok(std::move(removed));
}

CommandResult PageMenus::items(const json& args) {
  json out = json::array();
  // Describing children that were built inline opens resources for them, so listing a menu can add
  // entries to the resource table and count toward its limit.
  for (GtkWidget* w : children_of(shell_of(target(*resources_, args)))) out.push_back(describe(*resources_, w));
  return CommandResult::ok(std::move(out));
}

CommandResult PageMenus::get(const json& args) {
  GtkWidget* found = find_by_id(shell_of(target(*resources_, args)), arg::text(args, "id"));
  // An id found nowhere gives null rather than an error.
  return CommandResult::ok(found ? describe(*resources_, found) : json(nullptr));
}

CommandResult PageMenus::popup(const json& args) {
  GtkWidget* menu = target(*resources_, args);
  if (entry_of(menu)->kind != Kind::Menu) throw std::invalid_argument("only a Menu pops up");
  // Only the main window exists here; leaving out "window" means the main one.
  if (auto label = arg::optional_text(args, "window"); label && *label != "main") {
    throw std::invalid_argument("no window labelled \"" + *label + "\"");
  }
  GtkWidget* window = app_.main_window();
  GdkWindow* gw = window && gtk_widget_get_visible(window) ? gtk_widget_get_window(window) : nullptr;
  // A hidden or unrealized window is reported as a failed result, not thrown.
  if (!gw) return CommandResult::error("the main window is not shown");
  // At {x, y} in the window (logical pixels, or {"Physical": {x, y}} / {"Logical": {x, y}}),
  // else under the pointer.
  GdkRectangle at{0, 0, 1, 1};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  // Without a seat or pointer, and without "at", the menu opens at the window's corner (0, 0).
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (arg::has(args, "at")) {
    json p = args["at"];
    double scale = 1;
    if (p.is_object() && p.contains("Physical")) {
      p = p["Physical"];
      // Physical points are divided by the window's scale factor and truncated. For example, {x:
      // 200, y: 100} at scale 2 becomes 100, 50 logical.
      scale = gtk_widget_get_scale_factor(window);
    } else if (p.is_object() && p.contains("Logical")) {
      p = p["Logical"];
    }
    if (!p.is_object() || !p.value("x", json()).is_number() || !p.value("y", json()).is_number()) {
      throw std::invalid_argument("\"at\" is a position {x, y}");
    }
    at.x = static_cast<int>(p["x"].get<double>() / scale);
    at.y = static_cast<int>(p["y"].get<double>() / scale);
  } else if (pointer) {
    gdk_window_get_device_position(gw, pointer, &at.x, &at.y, nullptr);
  }
  // The page's call is no input event: the menu's pointer grab needs one to name the device.
  GdkEvent* trigger = gdk_event_new(GDK_BUTTON_PRESS);
  // The event takes its own reference on the window, so freeing the event leaves the window's
  // count as it was.
  trigger->button.window = GDK_WINDOW(g_object_ref(gw));
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer) gdk_event_set_device(trigger, pointer);
  // The rectangle is 1×1 and both gravities are north-west, so the menu's top-left corner sits at
  // the point.
  gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return CommandResult::ok();
}

CommandResult PageMenus::text(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
  if (e->kind == Kind::Menu) throw std::invalid_argument("a Menu has no text");
  // Kinds without a label, such as separators, read as an empty string.
  return CommandResult::ok(e->label ? gtk_label_get_text(GTK_LABEL(e->label)) : "");
}

CommandResult PageMenus::set_text(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
  if (!e->label) throw std::invalid_argument(std::string("a ") + (e->kind == Kind::Menu ? "Menu" : "separator") + " has no text");
  gtk_label_set_text(GTK_LABEL(e->label), arg::text(args, "text").c_str());
  return CommandResult::ok();
}

CommandResult PageMenus::is_enabled(const json& args) {
  GtkWidget* w = target(*resources_, args);
  if (entry_of(w)->kind == Kind::Menu) throw std::invalid_argument("a Menu is neither enabled nor disabled");
  // Submenus and every item kind carry a sensitivity.
  return CommandResult::ok(gtk_widget_get_sensitive(w) != 0);
}

CommandResult PageMenus::set_enabled(const json& args) {
  GtkWidget* w = target(*resources_, args);
  if (entry_of(w)->kind == Kind::Menu) throw std::invalid_argument("a Menu is neither enabled nor disabled");
  gtk_widget_set_sensitive(w, arg::boolean(args, "enabled"));
  return CommandResult::ok();
}

CommandResult PageMenus::is_checked(const json& args) {
  GtkWidget* w = target(*resources_, args);
  if (entry_of(w)->kind != Kind::Check) throw std::invalid_argument("only a Check item is checked or not");
  return CommandResult::ok(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(w)) != 0);
}

CommandResult PageMenus::set_checked(const json& args) {
  GtkWidget* w = target(*resources_, args);
  Entry* e = entry_of(w);
  if (e->kind != Kind::Check) throw std::invalid_argument("only a Check item is checked or not");
  const bool checked = arg::boolean(args, "checked");
  // GTK activates the item to change its state; the page's own change is no user's click.
  g_signal_handler_block(w, e->activate_handler);
  // The block covers only this call, so later clicks by a person still raise the event.
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
  g_signal_handler_unblock(w, e->activate_handler);
  return CommandResult::ok();
}

CommandResult PageMenus::set_accelerator(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
  // Menu, Submenu and Predefined are refused.
  if (e->kind != Kind::MenuItem && e->kind != Kind::Check && e->kind != Kind::Icon) {
    throw std::invalid_argument(std::string("a ") + kind_name(e->kind) + " has no accelerator");
  }
  set_accel(e->label, arg::optional_text(args, "accelerator"));
  return CommandResult::ok();
}

CommandResult PageMenus::set_icon(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
  if (e->kind != Kind::Icon) throw std::invalid_argument("only an Icon item has an icon");
  auto icon = image_arg(*resources_, args, "icon");
  show_icon(e->image, icon);
  // A null icon clears and hides the picture, leaving only the label.
  gtk_widget_set_visible(e->image, icon != nullptr);
  return CommandResult::ok();
}

}  // namespace lexora
