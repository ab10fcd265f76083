// Tray icons built by pages: indicator icons over the page's menus, held as resources.
#include <libayatana-appindicator/app-indicator.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "shell/content/embedded.h"
#include "shell/facilities/facility_args.h"
#include "shell/facilities/menu_items.h"
#include "shell/facilities/menu_tray.h"

namespace lexora {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;
using namespace menu_items;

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
