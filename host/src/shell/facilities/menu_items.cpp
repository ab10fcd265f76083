/*
 * Builds the GTK menus and items that pages create, and lets facility code find, describe and
 * rearrange them. Each widget made here carries an Entry under kEntryKey with its kind, page id,
 * label, image, submenu shell and any predefined action. entry_of reads the Entry back, and
 * children_of skips widgets without one. Holds are GObject references; a Menu also counts its
 * holders and is destroyed when the last one goes. Items outlive a destroyed menu because it is
 * emptied first. Pages name widgets by resource id and kind through widget_of, and build reads
 * every option before creating anything.
 */
#include "shell/facilities/menu_items.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>

#include "shell/facilities/facility_args.h"
#include "shell/facilities/menu_tray.h"

namespace lexora::menu_items {

// A ready-made item pages may ask for. name is what pages send as "item", text is the default
// label, and act is what activation does; Separator has neither text nor act.
struct Predefined {
  const char* name;
  const char* text;  // nullptr: a separator
  void (*act)(GtkApp& app);
};

namespace {

// Pairs each Kind with the name pages use for it; kind_name and kind_from read the pairs in
// opposite directions.
constexpr std::array<std::pair<Kind, const char*>, 6> kKinds{{{Kind::Menu, "Menu"},
                                                               {Kind::Submenu, "Submenu"},
                                                               {Kind::MenuItem, "MenuItem"},
                                                               {Kind::Check, "Check"},
                                                               {Kind::Icon, "Icon"},
                                                               {Kind::Predefined, "Predefined"}}};

// The main window's web view, but only when it is the window's direct child; otherwise null, and
// edit then does nothing.
WebKitWebView* main_view(GtkApp& app) {
  GtkWidget* w = app.main_window();
  GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

// Runs one WebKit editing command on the main web view. Command must be one of the named constant
// arrays below, since a template argument needs a named object.
template <const char* Command>
void edit(GtkApp& app) {
  if (WebKitWebView* v = main_view(app)) webkit_web_view_execute_editing_command(v, Command);
}

// Applies a window function to the main window, and does nothing while there is no main window.
template <void (*Fn)(GtkWindow*)>
void on_window(GtkApp& app) {
  if (GtkWidget* w = app.main_window()) Fn(GTK_WINDOW(w));
}

void toggle_maximize(GtkWindow* w) {
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else gtk_window_maximize(w);
}
void hide_window(GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }

constexpr char kCopy[] = WEBKIT_EDITING_COMMAND_COPY;
constexpr char kCut[] = WEBKIT_EDITING_COMMAND_CUT;
constexpr char kPaste[] = WEBKIT_EDITING_COMMAND_PASTE;
constexpr char kSelectAll[] = WEBKIT_EDITING_COMMAND_SELECT_ALL;
constexpr char kUndo[] = WEBKIT_EDITING_COMMAND_UNDO;
constexpr char kRedo[] = WEBKIT_EDITING_COMMAND_REDO;

// Quitting, full screen and the macOS-only items are not offered: pages may not end the
// application or change the window's size.
constexpr std::array<Predefined, 11> kPredefined{{
    {"Separator", nullptr, nullptr},
    {"Copy", "Copy", edit<kCopy>},
    {"Cut", "Cut", edit<kCut>},
    {"Paste", "Paste", edit<kPaste>},
    {"SelectAll", "Select All", edit<kSelectAll>},
    {"Undo", "Undo", edit<kUndo>},
    {"Redo", "Redo", edit<kRedo>},
    {"Minimize", "Minimize", on_window<gtk_window_iconify>},
    {"Maximize", "Maximize", on_window<toggle_maximize>},
    {"Hide", "Hide", on_window<hide_window>},
    {"CloseWindow", "Close Window", on_window<gtk_window_close>},
}};

// Matches the page's "item" by exact name. A non-string or unknown name is refused with its JSON
// text, for example unsupported predefined item "Quit".
const Predefined& predefined_from(const json& v) {
  if (v.is_string()) {
    for (const auto& p : kPredefined) {
      if (v == p.name) return p;
    }
  }
  throw std::invalid_argument("unsupported predefined item " + v.dump());
}

constexpr const char* kEntryKey = "lexora-page-menu";

// A menu destroyed with items in it would destroy them too, though a page may still hold them.
void keep_items_when_destroyed(GtkWidget* shell) {
  // Removing the children before the menu is torn down means the destruction reaches only the
  // menu; each item lives on for as long as something else references it.
  g_signal_connect(shell, "destroy", G_CALLBACK(+[](GtkWidget* menu, gpointer) {
                     GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
                     for (GList* i = children; i; i = i->next) gtk_container_remove(GTK_CONTAINER(menu), GTK_WIDGET(i->data));
                     g_list_free(children);
                   }),
                   nullptr);
}

// Whether `shell` sits inside `item` (the item's submenu, or a menu below it).
bool is_within(GtkWidget* item, GtkWidget* shell) {
  // Walks up from shell. Each menu's attach widget is the item that owns it, and that item's
  // parent is the menu one level up; the walk stops at a menu with no attach widget.
  for (GtkWidget* m = shell; m && GTK_IS_MENU(m);) {
    GtkWidget* owner = gtk_menu_get_attach_widget(GTK_MENU(m));
    if (!owner) return false;
    if (owner == item) return true;
    m = gtk_widget_get_parent(owner);
  }
  return false;
}

// One entry of an "items" list: [rid, kind] of an existing item, or the options of a new one
// (its kind told by its fields, as pages send them). Comes with a hold.
GtkWidget* item_from(GtkApp& app, Resources& res, const json& p) {
  // An existing item is looked up and given a hold of its own, matching the hold build gives a new
  // one, so the caller releases both kinds alike.
  if (p.is_array()) {
    if (p.size() != 2) throw std::invalid_argument("an item is [rid, kind] or the options of a new item");
    GtkWidget* w = widget_of(res, p[0], p[1]);
    hold(w);
    return w;
  }
  if (!p.is_object()) throw std::invalid_argument("an item is [rid, kind] or the options of a new item");
  // The first field found decides the kind. "item" makes a Predefined, then "checked" a Check,
  // "items" a Submenu, "icon" an Icon, and anything else a plain MenuItem; {"text": "Open",
  // "items": []} is a Submenu.
  const Kind kind = p.contains("item")      ? Kind::Predefined
                    : p.contains("checked") ? Kind::Check
                    : p.contains("items")   ? Kind::Submenu
                    : p.contains("icon")    ? Kind::Icon
                                            : Kind::MenuItem;
  return build(app, res, kind, p);
}

// The menus from the top one down to `shell`, both counted.
int depth_of(GtkWidget* shell) {
  // A top menu alone gives 1, and a submenu of it gives 2; each parent menu reached through an
  // attach widget adds one.
  int depth = 1;
  for (GtkWidget* m = shell; m && GTK_IS_MENU(m); ++depth) {
    GtkWidget* owner = gtk_menu_get_attach_widget(GTK_MENU(m));
    if (!owner) break;
    m = gtk_widget_get_parent(owner);
    if (!m) break;
  }
  return depth;
}

// The levels of submenus below an item (0 for a plain item).
int height_of(GtkWidget* item) {
  Entry* e = entry_of(item);
  // A submenu holding only plain items has height 1, and each deeper level of submenus adds one.
  if (!e->shell) return 0;
  int below = 0;
  for (GtkWidget* child : children_of(e->shell)) below = std::max(below, height_of(child));
  return below + 1;
}

}  // namespace

const char* kind_name(Kind k) {
  for (const auto& [kind, name] : kKinds) {
    if (kind == k) return name;
  }
  return "?";
}

Kind kind_from(const std::string& name) {
  for (const auto& [kind, n] : kKinds) {
    if (name == n) return kind;
  }
  throw std::invalid_argument("unknown menu item kind \"" + name + "\"");
}

// Only build attaches an Entry, so this is null for any other widget.
Entry* entry_of(GtkWidget* w) { return static_cast<Entry*>(g_object_get_data(G_OBJECT(w), kEntryKey)); }

// Every hold takes a GObject reference; a Menu also counts its holders so that release can destroy
// it when the last one goes.
void hold(GtkWidget* w) {
  g_object_ref(w);
  if (Entry* e = entry_of(w); e->kind == Kind::Menu) ++e->holders;
}
void release(GtkWidget* w) {
  // The destroy happens before the unref, so this reference still keeps the object valid while the
  // menu is torn down.
  if (Entry* e = entry_of(w); e->kind == Kind::Menu && --e->holders == 0) gtk_widget_destroy(w);
  g_object_unref(w);
}

std::int64_t rid_of(Resources& res, GtkWidget* w) {
  Entry* e = entry_of(w);
  // The resource id is created on first need, and created again when the old one is no longer in
  // res; the widget keeps one id while it stays registered.
  if (e->rid == 0 || !res.has(e->rid)) e->rid = res.add(std::make_shared<MenuHandle>(w));
  return e->rid;
}

json describe(Resources& res, GtkWidget* w) {
  Entry* e = entry_of(w);
  // Pages see an item as [rid, id, kind name], for example [7, "lexora-menu-3", "Check"].
  return json::array({rid_of(res, w), e->id, kind_name(e->kind)});
}

// The menu widget `rid`, which must be of `kind` (both as the page sends them).
GtkWidget* widget_of(const Resources& res, const json& rid, const json& kind) {
  // Both types are checked before the kind name and the resource lookup, so a wrong type gets the
  // same message as a missing argument.
  if (!rid.is_number_integer()) throw std::invalid_argument("missing integer argument \"rid\"");
  if (!kind.is_string()) throw std::invalid_argument("missing text argument \"kind\"");
  const Kind want = kind_from(kind.get<std::string>());
  GtkWidget* w = res.get<MenuHandle>(rid.get<std::int64_t>(), "a menu or menu item")->widget;
  if (Entry* e = entry_of(w); e->kind != want) {
    throw std::invalid_argument("resource " + std::to_string(rid.get<std::int64_t>()) + " is a " + kind_name(e->kind) +
                                ", not a " + kind_name(want));
  }
  return w;
}

GtkWidget* target(const Resources& res, const json& args) {
  if (!args.is_object()) throw std::invalid_argument("missing arguments \"rid\" and \"kind\"");
  // Absent fields become null, which widget_of reports as missing.
  return widget_of(res, args.value("rid", json()), args.value("kind", json()));
}

GtkWidget* shell_of(GtkWidget* w) {
  Entry* e = entry_of(w);
  // Only Menu and Submenu entries have a shell; any other kind is refused here.
  if (!e->shell) throw std::invalid_argument(std::string("a ") + kind_name(e->kind) + " holds no items");
  return e->shell;
}

std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* i = children; i; i = i->next) {
    // Only children with an Entry are counted, so widgets not built here are left out of positions
    // and searches.
    if (entry_of(GTK_WIDGET(i->data))) out.push_back(GTK_WIDGET(i->data));
  }
  g_list_free(children);
  return out;
}

// Splits text on "+" into modifiers and a final key, trimming each part. For example,
// "Ctrl+Shift+KeyS" gives Control and Shift with the s key; modifier names are matched without
// regard to case.
std::pair<guint, GdkModifierType> parse_accelerator(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    // In "Ctrl++" the second "+" is found both at start and at the last index, so the split ends
    // there with the parts "Ctrl" and "+".
    auto plus = text.find('+', start);
    // A trailing "+" after a "+" is the plus key itself ("Ctrl++").
    if (plus == text.size() - 1 && plus == start) plus = std::string::npos;
    std::string part = text.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    gchar* stripped = g_strstrip(g_strdup(part.c_str()));
    parts.emplace_back(stripped);
    g_free(stripped);
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  const auto bad = [&] { return std::invalid_argument("invalid accelerator \"" + text + "\""); };
  guint mods = 0;
  // Every part but the last must be a known modifier; anything else, empty parts included, refuses
  // the whole accelerator.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    gchar* m = g_ascii_strdown(parts[i].c_str(), -1);
    const std::string mod = m;
    g_free(m);
    if (mod == "ctrl" || mod == "control" || mod == "cmdorctrl" || mod == "commandorcontrol" || mod == "cmdorcontrol" ||
        mod == "commandorctrl") {
      mods |= GDK_CONTROL_MASK;
    } else if (mod == "shift") {
      mods |= GDK_SHIFT_MASK;
    } else if (mod == "alt" || mod == "option") {
      mods |= GDK_MOD1_MASK;
    } else if (mod == "super" || mod == "cmd" || mod == "command" || mod == "meta") {
      mods |= GDK_SUPER_MASK;
    } else {
      throw bad();
    }
  }
  std::string key = parts.back();
  // Browser key-code names are accepted as well: "KeyA" becomes "A" and "Digit5" becomes "5".
  if (key.size() == 4 && key.starts_with("Key")) key = key.substr(3);
  if (key.size() == 6 && key.starts_with("Digit")) key = key.substr(5);
  static const std::map<std::string, const char*, std::less<>> kNames = {
      {"space", "space"},   {"enter", "Return"},      {"return", "Return"}, {"esc", "Escape"},  {"escape", "Escape"},
      {"tab", "Tab"},       {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},  {"insert", "Insert"},
      {"home", "Home"},     {"end", "End"},           {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
      {"up", "Up"},         {"down", "Down"},         {"left", "Left"},     {"right", "Right"}, {"plus", "plus"},
      {"arrowup", "Up"},    {"arrowdown", "Down"},    {"arrowleft", "Left"}, {"arrowright", "Right"}};
  guint keyval = 0;
  // A single visible character is lowered, so "A" and "a" give the same key. Longer names go
  // through the alias table first, then through GDK's own key names.
  if (key.size() == 1 && g_ascii_isgraph(key[0])) {
    keyval = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  } else {
    gchar* k = g_ascii_strdown(key.c_str(), -1);
    auto it = kNames.find(std::string_view(k));
    g_free(k);
    keyval = gdk_keyval_from_name(it != kNames.end() ? it->second : key.c_str());  // F1 … F24
    // GDK's unknown-name value is folded into 0, so a single test refuses both kinds of failure.
    if (keyval == GDK_KEY_VoidSymbol) keyval = 0;
  }
  if (keyval == 0) throw bad();
  return {keyval, static_cast<GdkModifierType>(mods)};
}

void set_accel(GtkWidget* label, const std::optional<std::string>& accelerator) {
  if (!label || !GTK_IS_ACCEL_LABEL(label)) throw std::invalid_argument("this item shows no accelerator");
  // With no accelerator given, key 0 and no modifiers clear the shown accelerator.
  auto [key, mods] = accelerator ? parse_accelerator(*accelerator) : std::pair<guint, GdkModifierType>{0, GdkModifierType(0)};
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

GdkPixbuf* pixbuf_of(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  // The rows are read as tightly packed, width × 4 bytes each, as decode_image lays them out.
  // g_bytes_new copies the data, so the pixbuf does not depend on image.
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pix;
}

// An icon argument: an image's resource id, or null for none.
std::shared_ptr<Image> image_arg(const Resources& res, const json& args, const char* name) {
  // Absent or null means no icon; a present value must be an integer id that names an Image in
  // res.
  if (!arg::has(args, name)) return nullptr;
  if (!args[name].is_number_integer()) throw std::invalid_argument(std::string("\"") + name + "\" is an image resource id");
  return res.get<Image>(args[name].get<std::int64_t>(), "an image");
}

void show_icon(GtkWidget* image, const std::shared_ptr<Image>& icon) {
  if (!icon) {
    gtk_image_clear(GTK_IMAGE(image));
    return;
  }
  GdkPixbuf* pix = pixbuf_of(*icon);
  // Menu-sized, whatever size the page drew it at.
  int w = 16, h = 16;
  // 16 × 16 is used if the lookup fails. A 256 × 256 icon is scaled down to the menu size, and a
  // smaller one is scaled up.
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, w, h, GDK_INTERP_BILINEAR);
  gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled);
  g_object_unref(scaled);
  g_object_unref(pix);
}

std::string next_id(const char* prefix) {
  // One counter serves all default ids, giving lexora-menu-1, lexora-menu-2 and so on in creation
  // order.
  static unsigned n = 0;
  return std::string(prefix) + std::to_string(++n);
}

// A new menu or item from the page's options, with one hold the caller owns.
GtkWidget* build(GtkApp& app, Resources& res, Kind kind, const json& o) {
  if (!o.is_null() && !o.is_object()) throw std::invalid_argument("the options of a new item are an object");
  // Everything is read before anything is built, so a bad option leaves nothing behind.
  auto* e = new Entry{kind, arg::optional_text(o, "id").value_or(next_id("lexora-menu-"))};
  // The Entry is owned here until it is attached to the widget, so a throw while reading options
  // frees it.
  std::unique_ptr<Entry> owned(e);
  const auto text = arg::optional_text(o, "text");
  const bool enabled = arg::optional_boolean(o, "enabled").value_or(true);
  const bool checked = kind == Kind::Check && arg::optional_boolean(o, "checked").value_or(false);
  const auto accelerator = arg::optional_text(o, "accelerator");
  // Parsed here only to refuse a bad accelerator before anything is built; it is parsed again when
  // applied.
  if (accelerator) parse_accelerator(*accelerator);
  const auto icon = kind == Kind::Icon ? image_arg(res, o, "icon") : nullptr;
  if (kind == Kind::Predefined) {
    if (!arg::has(o, "item")) throw std::invalid_argument("missing argument \"item\" (the predefined item)");
    e->predefined = &predefined_from(o["item"]);
  }
  // Items are read only for Menu and Submenu; every other kind ignores them.
  const json items = (kind == Kind::Menu || kind == Kind::Submenu) && arg::has(o, "items") ? o["items"] : json::array();
  if (!items.is_array()) throw std::invalid_argument("\"items\" is a list");

  GtkWidget* w = nullptr;
  switch (kind) {
    case Kind::Menu:
      w = gtk_menu_new();  // owned by its popup window, not floating
      // This reference is the Menu's first hold, matching holders = 1.
      g_object_ref(w);
      e->holders = 1;
      e->shell = w;
      break;
    case Kind::Submenu:
      w = gtk_menu_item_new_with_label(text.value_or("").c_str());
      e->shell = gtk_menu_new();
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), e->shell);
      break;
    case Kind::MenuItem: w = gtk_menu_item_new_with_label(text.value_or("").c_str()); break;
    case Kind::Check:
      w = gtk_check_menu_item_new_with_label(text.value_or("").c_str());
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
      break;
    case Kind::Icon: {
      w = gtk_menu_item_new();
      GtkWidget* box = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
      e->image = GTK_WIDGET(g_object_ref(gtk_image_new()));
      GtkWidget* label = gtk_accel_label_new(text.value_or("").c_str());
      gtk_label_set_xalign(GTK_LABEL(label), 0);
      gtk_accel_label_set_accel_widget(GTK_ACCEL_LABEL(label), w);
      gtk_box_pack_start(GTK_BOX(box), e->image, FALSE, FALSE, 0);
      gtk_box_pack_start(GTK_BOX(box), label, TRUE, TRUE, 0);
      gtk_container_add(GTK_CONTAINER(w), box);
      show_icon(e->image, icon);
      break;
    }
    case Kind::Predefined:
      w = e->predefined->text ? gtk_menu_item_new_with_label(text.value_or(e->predefined->text).c_str())
                              : gtk_separator_menu_item_new();
      break;
  }
  // New items start floating; sinking them turns that floating reference into the caller's hold.
  if (kind != Kind::Menu) g_object_ref_sink(w);
  // For text items the label is the item's own child widget; a separator has no child and keeps a
  // null label.
  if (!e->label && kind != Kind::Menu && kind != Kind::Icon) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && GTK_IS_LABEL(child)) e->label = GTK_WIDGET(g_object_ref(child));
  }
  if (kind == Kind::Icon) {
    GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(w))));
    // An Icon's box holds the image and then the accelerator label, so the last child is the
    // label.
    e->label = GTK_WIDGET(g_object_ref(g_list_last(parts)->data));
    g_list_free(parts);
  }
  // From here on the Entry lives exactly as long as the widget and is deleted with it.
  g_object_set_data_full(G_OBJECT(w), kEntryKey, owned.release(), +[](gpointer p) { delete static_cast<Entry*>(p); });
  if (e->shell) keep_items_when_destroyed(e->shell);

  // Predefined items run their action, except Separator, which has none. Plain, check and icon
  // items send their id to the pages, while a Submenu or Menu sends nothing on activation.
  if (kind == Kind::Predefined && e->predefined->act) {
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkWidget* item, gpointer a) { entry_of(item)->predefined->act(*static_cast<GtkApp*>(a)); }),
                     &app);
  } else if (kind == Kind::MenuItem || kind == Kind::Check || kind == Kind::Icon) {
    e->activate_handler = g_signal_connect(w, "activate", G_CALLBACK(+[](GtkWidget* item, gpointer a) {
                                             static_cast<GtkApp*>(a)->emit_to_pages(kMenuEvent, {{"id", entry_of(item)->id}});
                                           }),
                                           &app);
  }
  // enabled is ignored for a Menu.
  if (kind != Kind::Menu) gtk_widget_set_sensitive(w, enabled);
  if (accelerator && e->label && GTK_IS_ACCEL_LABEL(e->label)) set_accel(e->label, accelerator);
  gtk_widget_show_all(w);
  // show_all also shows the empty image, so it is hidden again when there is no icon.
  if (kind == Kind::Icon && !icon) gtk_widget_hide(e->image);
  try {
    if (e->shell) insert_items(app, res, e->shell, items, -1);
  } catch (...) {
    // If an item in the list is refused, the new widget's hold is dropped before rethrowing,
    // leaving the caller nothing to release.
    release(w);
    throw;
  }
  return w;
}

// Puts the listed items into `shell` at `position` (-1: at the end), all or none.
void insert_items(GtkApp& app, Resources& res, GtkWidget* shell, const json& list, int position) {
  if (!list.is_array()) throw std::invalid_argument("\"items\" is a list");
  // Each widget from item_from comes with a hold, and held keeps those holds together.
  Held held;
  for (const auto& p : list) held.widgets.push_back(item_from(app, res, p));
  // Every item is checked before the first insertion, so one bad item leaves shell unchanged.
  for (std::size_t i = 0; i < held.widgets.size(); ++i) {
    GtkWidget* w = held.widgets[i];
    Entry* e = entry_of(w);
    if (e->kind == Kind::Menu) throw std::invalid_argument("a Menu cannot be an item of another menu (use a Submenu)");
    if (gtk_widget_get_parent(w)) throw std::invalid_argument("item \"" + e->id + "\" is already in a menu (remove it first)");
    for (std::size_t j = 0; j < i; ++j) {
      if (held.widgets[j] == w) throw std::invalid_argument("item \"" + e->id + "\" is given twice");
    }
    // An item may not be the item that owns shell or any item above it, since either would create
    // a loop.
    if (w == gtk_menu_get_attach_widget(GTK_MENU(shell)) || is_within(w, shell)) {
      throw std::invalid_argument("submenu \"" + e->id + "\" cannot be put inside itself");
    }
    // For example, a submenu of height 1 put into a menu at depth 2 reaches 3 levels.
    if (depth_of(shell) + height_of(w) > kMaxMenuDepth) {
      throw std::invalid_argument("menus nest at most " + std::to_string(kMaxMenuDepth) + " levels deep");
    }
  }
  for (std::size_t i = 0; i < held.widgets.size(); ++i) {
    // Positions follow the list order, so a list inserted at 2 fills 2, 3, 4 and onward; -1
    // appends each item in turn.
    gtk_menu_shell_insert(GTK_MENU_SHELL(shell), held.widgets[i], position < 0 ? -1 : position + static_cast<int>(i));
  }
}

int position_arg(const json& args, std::size_t count, bool may_be_end) {
  const auto p = arg::integer(args, "position");
  // For count 3, positions 0..2 are accepted, or 0..3 when may_be_end allows inserting after the
  // last item.
  const auto limit = static_cast<std::int64_t>(count) + (may_be_end ? 1 : 0);
  if (p < 0 || p >= limit) {
    throw std::invalid_argument("position " + std::to_string(p) + " is out of range (the menu holds " + std::to_string(count) +
                                " items)");
  }
  return static_cast<int>(p);
}

// Searches depth-first through submenus and returns the first item with that id in menu order, or
// null if none has it.
GtkWidget* find_by_id(GtkWidget* shell, const std::string& id) {
  for (GtkWidget* w : children_of(shell)) {
    Entry* e = entry_of(w);
    if (e->id == id) return w;
    if (e->shell) {
      if (GtkWidget* found = find_by_id(e->shell, id)) return found;
    }
  }
  return nullptr;
}

}  // namespace lexora::menu_items
