// Menus and tray icons built by pages: real GTK menus and indicator icons, held in the
// facilities' resource table until the page closes them. Activating an item of such a menu
// raises "menu-event" {"id": the item's id} to the pages. UI thread only.
#pragma once

#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "lib/app.h"
#include "shell/window/gtk_app.h"
#include "shell/facilities/resources.h"

typedef struct _AppIndicator AppIndicator;

namespace lexora {

// The event a page's menu item raises when it is activated.
inline constexpr const char* kMenuEvent = "menu-event";

class PageMenus {
 public:
  PageMenus(GtkApp& app, std::shared_ptr<Resources> resources) : app_(app), resources_(std::move(resources)) {}

  using json = nlohmann::json;

  // Menus ("plugin:menu|…"); each takes the page's arguments and throws std::invalid_argument on
  // a bad one.
  CommandResult create(const json& args);  // "new"
  CommandResult append(const json& args);
  CommandResult prepend(const json& args);
  CommandResult insert(const json& args);
  CommandResult remove(const json& args);
  CommandResult remove_at(const json& args);
  CommandResult items(const json& args);
  CommandResult get(const json& args);
  CommandResult popup(const json& args);
  CommandResult text(const json& args);
  CommandResult set_text(const json& args);
  CommandResult is_enabled(const json& args);
  CommandResult set_enabled(const json& args);
  CommandResult is_checked(const json& args);
  CommandResult set_checked(const json& args);
  CommandResult set_accelerator(const json& args);
  CommandResult set_icon(const json& args);

  // Tray icons ("plugin:tray|…").
  CommandResult tray_new(const json& args);
  CommandResult tray_get_by_id(const json& args);
  CommandResult tray_remove_by_id(const json& args);
  CommandResult tray_set_icon(const json& args);
  CommandResult tray_set_menu(const json& args);
  CommandResult tray_set_tooltip(const json& args);
  CommandResult tray_set_title(const json& args);
  CommandResult tray_set_visible(const json& args);
  CommandResult tray_set_show_menu_on_left_click(const json& args);

 private:
  CommandResult add_items(const json& args, int position);

  GtkApp& app_;
  std::shared_ptr<Resources> resources_;
};

// The indicator of the page's tray with this id, or null (tests look at what the desktop gets).
AppIndicator* page_tray_indicator(std::string_view id);

}  // namespace lexora
