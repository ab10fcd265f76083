#include "shell/facilities/menu_tray.h"

#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "shell/content/embedded.h"
#include "shell/facilities/facility_args.h"

namespace lexora {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The item kinds, by the names pages use.
enum class Kind { Menu, Submenu, MenuItem, Check, Icon, Predefined };
constexpr std::array<std::pair<Kind, const char*>, 6> kKinds{{{Kind::Menu, "Menu"},
                                                               {Kind::Submenu, "Submenu"},
                                                               {Kind::MenuItem, "MenuItem"},
                                                               {Kind::Check, "Check"},
                                                               {Kind::Icon, "Icon"},
                                                               {Kind::Predefined, "Predefined"}}};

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

// Items that do the desktop's own work instead of raising an event.
struct Predefined {
  const char* name;
  const char* text;  // nullptr: a separator
  void (*act)(GtkApp& app);
};

WebKitWebView* main_view(GtkApp& app) {
  GtkWidget* w = app.main_window();
  GtkWidget* child = w ? gtk_bin_get_child(GTK_BIN(w)) : nullptr;
  return child && WEBKIT_IS_WEB_VIEW(child) ? WEBKIT_WEB_VIEW(child) : nullptr;
}

template <const char* Command>
void edit(GtkApp& app) {
  if (WebKitWebView* v = main_view(app)) webkit_web_view_execute_editing_command(v, Command);
}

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

const Predefined& predefined_from(const json& v) {
  if (v.is_string()) {
    for (const auto& p : kPredefined) {
      if (v == p.name) return p;
    }
  }
  throw std::invalid_argument("unsupported predefined item " + v.dump());
}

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

constexpr const char* kEntryKey = "lexora-page-menu";

Entry* entry_of(GtkWidget* w) { return static_cast<Entry*>(g_object_get_data(G_OBJECT(w), kEntryKey)); }

// A reference on a menu widget. A top-level Menu belongs to its popup window rather than to its
// references, so the last holder destroys it.
void hold(GtkWidget* w) {
  g_object_ref(w);
  if (Entry* e = entry_of(w); e->kind == Kind::Menu) ++e->holders;
}
void release(GtkWidget* w) {
  if (Entry* e = entry_of(w); e->kind == Kind::Menu && --e->holders == 0) gtk_widget_destroy(w);
  g_object_unref(w);
}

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

// A menu destroyed with items in it would destroy them too, though a page may still hold them.
void keep_items_when_destroyed(GtkWidget* shell) {
  g_signal_connect(shell, "destroy", G_CALLBACK(+[](GtkWidget* menu, gpointer) {
                     GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
                     for (GList* i = children; i; i = i->next) gtk_container_remove(GTK_CONTAINER(menu), GTK_WIDGET(i->data));
                     g_list_free(children);
                   }),
                   nullptr);
}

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
std::int64_t rid_of(Resources& res, GtkWidget* w) {
  Entry* e = entry_of(w);
  if (e->rid == 0 || !res.has(e->rid)) e->rid = res.add(std::make_shared<MenuHandle>(w));
  return e->rid;
}

json describe(Resources& res, GtkWidget* w) {
  Entry* e = entry_of(w);
  return json::array({rid_of(res, w), e->id, kind_name(e->kind)});
}

// The menu widget `rid`, which must be of `kind` (both as the page sends them).
GtkWidget* widget_of(const Resources& res, const json& rid, const json& kind) {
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
  return widget_of(res, args.value("rid", json()), args.value("kind", json()));
}

GtkWidget* shell_of(GtkWidget* w) {
  Entry* e = entry_of(w);
  if (!e->shell) throw std::invalid_argument(std::string("a ") + kind_name(e->kind) + " holds no items");
  return e->shell;
}

std::vector<GtkWidget*> children_of(GtkWidget* shell) {
  std::vector<GtkWidget*> out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(shell));
  for (GList* i = children; i; i = i->next) {
    if (entry_of(GTK_WIDGET(i->data))) out.push_back(GTK_WIDGET(i->data));
  }
  g_list_free(children);
  return out;
}

// Whether `shell` sits inside `item` (the item's submenu, or a menu below it).
bool is_within(GtkWidget* item, GtkWidget* shell) {
  for (GtkWidget* m = shell; m && GTK_IS_MENU(m);) {
    GtkWidget* owner = gtk_menu_get_attach_widget(GTK_MENU(m));
    if (!owner) return false;
    if (owner == item) return true;
    m = gtk_widget_get_parent(owner);
  }
  return false;
}

// "CmdOrCtrl+Shift+S" and the like: modifiers, then one key.
std::pair<guint, GdkModifierType> parse_accelerator(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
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
  if (key.size() == 4 && key.starts_with("Key")) key = key.substr(3);
  if (key.size() == 6 && key.starts_with("Digit")) key = key.substr(5);
  static const std::map<std::string, const char*, std::less<>> kNames = {
      {"space", "space"},   {"enter", "Return"},      {"return", "Return"}, {"esc", "Escape"},  {"escape", "Escape"},
      {"tab", "Tab"},       {"backspace", "BackSpace"}, {"delete", "Delete"}, {"del", "Delete"},  {"insert", "Insert"},
      {"home", "Home"},     {"end", "End"},           {"pageup", "Page_Up"}, {"pagedown", "Page_Down"},
      {"up", "Up"},         {"down", "Down"},         {"left", "Left"},     {"right", "Right"}, {"plus", "plus"},
      {"arrowup", "Up"},    {"arrowdown", "Down"},    {"arrowleft", "Left"}, {"arrowright", "Right"}};
  guint keyval = 0;
  if (key.size() == 1 && g_ascii_isgraph(key[0])) {
    keyval = gdk_unicode_to_keyval(static_cast<guint32>(g_ascii_tolower(key[0])));
  } else {
    gchar* k = g_ascii_strdown(key.c_str(), -1);
    auto it = kNames.find(std::string_view(k));
    g_free(k);
    keyval = gdk_keyval_from_name(it != kNames.end() ? it->second : key.c_str());  // F1 … F24
    if (keyval == GDK_KEY_VoidSymbol) keyval = 0;
  }
  if (keyval == 0) throw bad();
  return {keyval, static_cast<GdkModifierType>(mods)};
}

void set_accel(GtkWidget* label, const std::optional<std::string>& accelerator) {
  if (!label || !GTK_IS_ACCEL_LABEL(label)) throw std::invalid_argument("this item shows no accelerator");
  auto [key, mods] = accelerator ? parse_accelerator(*accelerator) : std::pair<guint, GdkModifierType>{0, GdkModifierType(0)};
  gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), key, mods);
}

GdkPixbuf* pixbuf_of(const Image& image) {
  GBytes* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  GdkPixbuf* pix = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4);
  g_bytes_unref(bytes);
  return pix;
}

// An icon argument: an image's resource id, or null for none.
std::shared_ptr<Image> image_arg(const Resources& res, const json& args, const char* name) {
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
  gtk_icon_size_lookup(GTK_ICON_SIZE_MENU, &w, &h);
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(pix, w, h, GDK_INTERP_BILINEAR);
  gtk_image_set_from_pixbuf(GTK_IMAGE(image), scaled);
  g_object_unref(scaled);
  g_object_unref(pix);
}

std::string next_id(const char* prefix) {
  static unsigned n = 0;
  return std::string(prefix) + std::to_string(++n);
}

void insert_items(GtkApp& app, Resources& res, GtkWidget* shell, const json& list, int position);

// A new menu or item from the page's options, with one hold the caller owns.
GtkWidget* build(GtkApp& app, Resources& res, Kind kind, const json& o) {
  if (!o.is_null() && !o.is_object()) throw std::invalid_argument("the options of a new item are an object");
  // Everything is read before anything is built, so a bad option leaves nothing behind.
  auto* e = new Entry{kind, arg::optional_text(o, "id").value_or(next_id("lexora-menu-"))};
  std::unique_ptr<Entry> owned(e);
  const auto text = arg::optional_text(o, "text");
  const bool enabled = arg::optional_boolean(o, "enabled").value_or(true);
  const bool checked = kind == Kind::Check && arg::optional_boolean(o, "checked").value_or(false);
  const auto accelerator = arg::optional_text(o, "accelerator");
  if (accelerator) parse_accelerator(*accelerator);
  const auto icon = kind == Kind::Icon ? image_arg(res, o, "icon") : nullptr;
  if (kind == Kind::Predefined) {
    if (!arg::has(o, "item")) throw std::invalid_argument("missing argument \"item\" (the predefined item)");
    e->predefined = &predefined_from(o["item"]);
  }
  const json items = (kind == Kind::Menu || kind == Kind::Submenu) && arg::has(o, "items") ? o["items"] : json::array();
  if (!items.is_array()) throw std::invalid_argument("\"items\" is a list");

  GtkWidget* w = nullptr;
  switch (kind) {
    case Kind::Menu:
      w = gtk_menu_new();  // owned by its popup window, not floating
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
  if (kind != Kind::Menu) g_object_ref_sink(w);
  if (!e->label && kind != Kind::Menu && kind != Kind::Icon) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    if (child && GTK_IS_LABEL(child)) e->label = GTK_WIDGET(g_object_ref(child));
  }
  if (kind == Kind::Icon) {
    GList* parts = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(w))));
    e->label = GTK_WIDGET(g_object_ref(g_list_last(parts)->data));
    g_list_free(parts);
  }
  g_object_set_data_full(G_OBJECT(w), kEntryKey, owned.release(), +[](gpointer p) { delete static_cast<Entry*>(p); });
  if (e->shell) keep_items_when_destroyed(e->shell);

  if (kind == Kind::Predefined && e->predefined->act) {
    g_signal_connect(w, "activate", G_CALLBACK(+[](GtkWidget* item, gpointer a) { entry_of(item)->predefined->act(*static_cast<GtkApp*>(a)); }),
                     &app);
  } else if (kind == Kind::MenuItem || kind == Kind::Check || kind == Kind::Icon) {
    e->activate_handler = g_signal_connect(w, "activate", G_CALLBACK(+[](GtkWidget* item, gpointer a) {
                                             static_cast<GtkApp*>(a)->emit_to_pages(kMenuEvent, {{"id", entry_of(item)->id}});
                                           }),
                                           &app);
  }
  if (kind != Kind::Menu) gtk_widget_set_sensitive(w, enabled);
  if (accelerator && e->label && GTK_IS_ACCEL_LABEL(e->label)) set_accel(e->label, accelerator);
  gtk_widget_show_all(w);
  if (kind == Kind::Icon && !icon) gtk_widget_hide(e->image);
  try {
    if (e->shell) insert_items(app, res, e->shell, items, -1);
  } catch (...) {
    release(w);
    throw;
  }
  return w;
}

// One entry of an "items" list: [rid, kind] of an existing item, or the options of a new one
// (its kind told by its fields, as pages send them). Comes with a hold.
GtkWidget* item_from(GtkApp& app, Resources& res, const json& p) {
  if (p.is_array()) {
    if (p.size() != 2) throw std::invalid_argument("an item is [rid, kind] or the options of a new item");
    GtkWidget* w = widget_of(res, p[0], p[1]);
    hold(w);
    return w;
  }
  if (!p.is_object()) throw std::invalid_argument("an item is [rid, kind] or the options of a new item");
  const Kind kind = p.contains("item")      ? Kind::Predefined
                    : p.contains("checked") ? Kind::Check
                    : p.contains("items")   ? Kind::Submenu
                    : p.contains("icon")    ? Kind::Icon
                                            : Kind::MenuItem;
  return build(app, res, kind, p);
}

// Puts the listed items into `shell` at `position` (-1: at the end), all or none.
void insert_items(GtkApp& app, Resources& res, GtkWidget* shell, const json& list, int position) {
  if (!list.is_array()) throw std::invalid_argument("\"items\" is a list");
  Held held;
  for (const auto& p : list) held.widgets.push_back(item_from(app, res, p));
  for (std::size_t i = 0; i < held.widgets.size(); ++i) {
    GtkWidget* w = held.widgets[i];
    Entry* e = entry_of(w);
    if (e->kind == Kind::Menu) throw std::invalid_argument("a Menu cannot be an item of another menu (use a Submenu)");
    if (gtk_widget_get_parent(w)) throw std::invalid_argument("item \"" + e->id + "\" is already in a menu (remove it first)");
    for (std::size_t j = 0; j < i; ++j) {
      if (held.widgets[j] == w) throw std::invalid_argument("item \"" + e->id + "\" is given twice");
    }
    if (w == gtk_menu_get_attach_widget(GTK_MENU(shell)) || is_within(w, shell)) {
      throw std::invalid_argument("submenu \"" + e->id + "\" cannot be put inside itself");
    }
  }
  for (std::size_t i = 0; i < held.widgets.size(); ++i) {
    gtk_menu_shell_insert(GTK_MENU_SHELL(shell), held.widgets[i], position < 0 ? -1 : position + static_cast<int>(i));
  }
}

int position_arg(const json& args, std::size_t count, bool may_be_end) {
  const auto p = arg::integer(args, "position");
  const auto limit = static_cast<std::int64_t>(count) + (may_be_end ? 1 : 0);
  if (p < 0 || p >= limit) {
    throw std::invalid_argument("position " + std::to_string(p) + " is out of range (the menu holds " + std::to_string(count) +
                                " items)");
  }
  return static_cast<int>(p);
}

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

// ---- tray icons ----------------------------------------------------------------------------

struct Tray;

// Page trays by their id: the ids are the application's, across pages.
std::map<std::string, std::pair<Tray*, std::int64_t>, std::less<>>& trays() {
  static std::map<std::string, std::pair<Tray*, std::int64_t>, std::less<>> all;
  return all;
}

// Indicator icons are files the tray host reads: a private folder while any page tray exists.
std::optional<fs::path>& icon_folder() {
  static std::optional<fs::path> dir;
  return dir;
}

const fs::path& icon_dir() {
  auto& dir = icon_folder();
  if (!dir) {
    std::string tmpl = (fs::path(g_get_user_runtime_dir()) / "lexora-trays-XXXXXX").string();
    if (!g_mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a folder for tray icons: " + std::string(g_strerror(errno)));
    dir = tmpl;
  }
  return *dir;
}

// Writes the tray picture (the application icon when the page gives none) under a new name, so
// that the tray host does not keep showing a cached one.
fs::path write_icon(const std::shared_ptr<Image>& image) {
  static unsigned n = 0;
  const fs::path file = icon_dir() / ("page-tray-" + std::to_string(++n) + ".png");
  if (image) {
    GdkPixbuf* pix = pixbuf_of(*image);
    GError* err = nullptr;
    const bool ok = gdk_pixbuf_save(pix, file.c_str(), "png", &err, nullptr);
    g_object_unref(pix);
    if (!ok) {
      std::string msg = err ? err->message : "unknown error";
      g_clear_error(&err);
      throw std::runtime_error("cannot write the tray icon: " + msg);
    }
  } else {
    auto png = embedded_icon_png();
    std::FILE* f = std::fopen(file.c_str(), "wb");
    const bool ok = f && std::fwrite(png.data(), 1, png.size(), f) == png.size();
    if (f) std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write the tray icon " + file.string());
  }
  return file;
}

struct Tray : Resources::Resource {
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // held; an empty one when the page gave none
  fs::path icon;

  ~Tray() override {
    trays().erase(id);
    if (indicator) {
      app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE);
      g_object_unref(indicator);  // drops its own reference to the menu
    }
    if (menu) release(menu);
    std::error_code ec;
    fs::remove(icon, ec);
    if (trays().empty() && icon_folder()) {
      fs::remove_all(*icon_folder(), ec);
      icon_folder().reset();
    }
  }

  void set_icon(const std::shared_ptr<Image>& image) {
    fs::path file = write_icon(image);
    app_indicator_set_icon_full(indicator, file.stem().c_str(), id.c_str());
    std::error_code ec;
    if (!icon.empty()) fs::remove(icon, ec);
    icon = std::move(file);
  }

  void set_menu(GtkWidget* m) {  // takes over a hold on `m`
    app_indicator_set_menu(indicator, GTK_MENU(m));
    if (menu) release(menu);
    menu = m;
  }
};

Tray& tray_of(const Resources& res, const json& args) {
  return *res.get<Tray>(arg::integer(args, "rid"), "a tray icon");
}

// A tray's menu: [rid, "Menu"], or null for none (an empty menu, as the indicator needs one).
GtkWidget* tray_menu_from(GtkApp& app, Resources& res, const json& args) {
  if (!arg::has(args, "menu")) return build(app, res, Kind::Menu, json::object());
  const json& m = args["menu"];
  if (!m.is_array() || m.size() != 2) throw std::invalid_argument("\"menu\" is [rid, kind] of a Menu");
  GtkWidget* w = widget_of(res, m[0], m[1]);
  if (entry_of(w)->kind != Kind::Menu) throw std::invalid_argument("a tray's menu is a Menu");
  hold(w);
  return w;
}

}  // namespace

// ---- menus ---------------------------------------------------------------------------------

CommandResult PageMenus::create(const json& args) {
  const Kind kind = kind_from(arg::text(args, "kind"));
  GtkWidget* w = build(app_, *resources_, kind, arg::has(args, "options") ? args["options"] : json::object());
  const std::int64_t rid = rid_of(*resources_, w);
  release(w);  // the resource holds it now
  return CommandResult::ok(json::array({rid, entry_of(w)->id}));
}

CommandResult PageMenus::add_items(const json& args, int position) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  if (!arg::has(args, "items")) throw std::invalid_argument("missing list argument \"items\"");
  // One item may be given alone.
  const json& items = args["items"];
  const bool single = items.is_object() || (items.is_array() && items.size() == 2 && items[0].is_number_integer());
  insert_items(app_, *resources_, shell, single ? json::array({items}) : items, position);
  return CommandResult::ok();
}

CommandResult PageMenus::append(const json& args) { return add_items(args, -1); }
CommandResult PageMenus::prepend(const json& args) { return add_items(args, 0); }

CommandResult PageMenus::insert(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  return add_items(args, position_arg(args, children_of(shell).size(), true));
}

CommandResult PageMenus::remove(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  const json item = args.value("item", json());
  if (!item.is_array() || item.size() != 2) throw std::invalid_argument("\"item\" is [rid, kind] of an item");
  GtkWidget* w = widget_of(*resources_, item[0], item[1]);
  if (gtk_widget_get_parent(w) != shell) throw std::invalid_argument("item \"" + entry_of(w)->id + "\" is not in this menu");
  gtk_container_remove(GTK_CONTAINER(shell), w);
  return CommandResult::ok();
}

CommandResult PageMenus::remove_at(const json& args) {
  GtkWidget* shell = shell_of(target(*resources_, args));
  const auto children = children_of(shell);
  GtkWidget* w = children[static_cast<std::size_t>(position_arg(args, children.size(), false))];
  json removed = describe(*resources_, w);  // its resource keeps it alive once out of the menu
  gtk_container_remove(GTK_CONTAINER(shell), w);
  return CommandResult::ok(std::move(removed));
}

CommandResult PageMenus::items(const json& args) {
  json out = json::array();
  for (GtkWidget* w : children_of(shell_of(target(*resources_, args)))) out.push_back(describe(*resources_, w));
  return CommandResult::ok(std::move(out));
}

CommandResult PageMenus::get(const json& args) {
  GtkWidget* found = find_by_id(shell_of(target(*resources_, args)), arg::text(args, "id"));
  return CommandResult::ok(found ? describe(*resources_, found) : json(nullptr));
}

CommandResult PageMenus::popup(const json& args) {
  GtkWidget* menu = target(*resources_, args);
  if (entry_of(menu)->kind != Kind::Menu) throw std::invalid_argument("only a Menu pops up");
  if (auto label = arg::optional_text(args, "window"); label && *label != "main") {
    throw std::invalid_argument("no window labelled \"" + *label + "\"");
  }
  GtkWidget* window = app_.main_window();
  GdkWindow* gw = window && gtk_widget_get_visible(window) ? gtk_widget_get_window(window) : nullptr;
  if (!gw) return CommandResult::error("the main window is not shown");
  // At {x, y} in the window (logical pixels, or {"Physical": {x, y}} / {"Logical": {x, y}}),
  // else under the pointer.
  GdkRectangle at{0, 0, 1, 1};
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (arg::has(args, "at")) {
    json p = args["at"];
    double scale = 1;
    if (p.is_object() && p.contains("Physical")) {
      p = p["Physical"];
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
  trigger->button.window = GDK_WINDOW(g_object_ref(gw));
  trigger->button.time = gtk_get_current_event_time();
  trigger->button.button = GDK_BUTTON_SECONDARY;
  if (pointer) gdk_event_set_device(trigger, pointer);
  gtk_menu_popup_at_rect(GTK_MENU(menu), gw, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  gdk_event_free(trigger);
  return CommandResult::ok();
}

CommandResult PageMenus::text(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
  if (e->kind == Kind::Menu) throw std::invalid_argument("a Menu has no text");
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
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), checked);
  g_signal_handler_unblock(w, e->activate_handler);
  return CommandResult::ok();
}

CommandResult PageMenus::set_accelerator(const json& args) {
  Entry* e = entry_of(target(*resources_, args));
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
  gtk_widget_set_visible(e->image, icon != nullptr);
  return CommandResult::ok();
}

// ---- tray icons ----------------------------------------------------------------------------

CommandResult PageMenus::tray_new(const json& args) {
  const json o = arg::has(args, "options") ? args["options"] : json::object();
  if (!o.is_object()) throw std::invalid_argument("the options of a new tray icon are an object");
  const std::string id = arg::optional_text(o, "id").value_or(next_id("lexora-tray-"));
  if (trays().contains(id)) throw std::invalid_argument("a tray icon with id \"" + id + "\" exists already");
  const auto icon = image_arg(*resources_, o, "icon");
  const auto tooltip = arg::optional_text(o, "tooltip");
  const auto title = arg::optional_text(o, "title");
  // Checked only: see set_show_menu_on_left_click.
  arg::optional_boolean(o, "showMenuOnLeftClick");
  arg::optional_boolean(o, "menuOnLeftClick");
  GtkWidget* menu = tray_menu_from(app_, *resources_, o);

  auto tray = std::make_shared<Tray>();
  tray->id = id;
  tray->menu = menu;
  try {
    const fs::path file = write_icon(icon);
    tray->icon = file;
    // The indicator's own id only names its bus object; the page's id may hold any character.
    tray->indicator = app_indicator_new_with_path(next_id("lexora-page-tray-").c_str(), file.stem().c_str(),
                                                  APP_INDICATOR_CATEGORY_APPLICATION_STATUS, file.parent_path().c_str());
  } catch (...) {
    tray.reset();  // gives the menu back
    throw;
  }
  if (!tray->indicator) throw std::runtime_error("cannot create the tray icon");
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  app_indicator_set_title(tray->indicator, tooltip.value_or("").c_str());
  if (title) app_indicator_set_label(tray->indicator, title->c_str(), title->c_str());
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  const std::int64_t rid = resources_->add(tray);
  trays()[id] = {tray.get(), rid};
  return CommandResult::ok(json::array({rid, id}));
}

CommandResult PageMenus::tray_get_by_id(const json& args) {
  auto it = trays().find(arg::text(args, "id"));
  return CommandResult::ok(it == trays().end() ? json(nullptr) : json(it->second.second));
}

CommandResult PageMenus::tray_remove_by_id(const json& args) {
  const auto id = arg::text(args, "id");
  auto it = trays().find(id);
  if (it == trays().end()) throw std::invalid_argument("no tray icon with id \"" + id + "\"");
  resources_->close(it->second.second);
  return CommandResult::ok();
}

CommandResult PageMenus::tray_set_icon(const json& args) {
  Tray& tray = tray_of(*resources_, args);
  tray.set_icon(image_arg(*resources_, args, "icon"));
  return CommandResult::ok();
}

CommandResult PageMenus::tray_set_menu(const json& args) {
  Tray& tray = tray_of(*resources_, args);
  tray.set_menu(tray_menu_from(app_, *resources_, args));
  return CommandResult::ok();
}

// The indicator protocol's title is what tray hosts show as the tooltip.
CommandResult PageMenus::tray_set_tooltip(const json& args) {
  Tray& tray = tray_of(*resources_, args);
  app_indicator_set_title(tray.indicator, arg::optional_text(args, "tooltip").value_or("").c_str());
  return CommandResult::ok();
}

// Shown beside the icon where the tray host supports a label.
CommandResult PageMenus::tray_set_title(const json& args) {
  Tray& tray = tray_of(*resources_, args);
  const auto title = arg::optional_text(args, "title").value_or("");
  app_indicator_set_label(tray.indicator, title.c_str(), title.c_str());
  return CommandResult::ok();
}

CommandResult PageMenus::tray_set_visible(const json& args) {
  Tray& tray = tray_of(*resources_, args);
  app_indicator_set_status(tray.indicator,
                           arg::boolean(args, "visible") ? APP_INDICATOR_STATUS_ACTIVE : APP_INDICATOR_STATUS_PASSIVE);
  return CommandResult::ok();
}

// Indicators tell the application of no click: the tray host opens the menu on its own terms,
// so the choice is checked and has no effect on this desktop.
CommandResult PageMenus::tray_set_show_menu_on_left_click(const json& args) {
  tray_of(*resources_, args);
  arg::boolean(args, "onLeft");
  return CommandResult::ok();
}

AppIndicator* page_tray_indicator(std::string_view id) {
  auto it = trays().find(id);
  return it == trays().end() ? nullptr : it->second.first->indicator;
}

}  // namespace lexora
