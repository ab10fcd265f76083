#include "shell/facilities/reveal.h"

#include <gio/gio.h>

#include <filesystem>
#include <memory>

namespace lexora {

namespace {

struct GErrorText {
  GError* e = nullptr;
  ~GErrorText() { g_clear_error(&e); }
  [[nodiscard]] std::string text() const { return e ? e->message : "unknown error"; }
};

std::string file_uri(const std::filesystem::path& p) {
  gchar* uri = g_filename_to_uri(p.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

bool show_items(const std::string& uri) {
  GErrorText err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
  if (!bus) return false;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err.e);
  g_object_unref(bus);
  if (!reply) return false;
  g_variant_unref(reply);
  return true;
}

}  // namespace

CommandResult reveal_item_in_dir(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  if (path.empty() || !p.is_absolute()) return CommandResult::error("not an absolute path: " + path);
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p, ec))) return CommandResult::error("no such file: " + path);
  const auto item = p.lexically_normal();
  if (show_items(file_uri(item))) return CommandResult::ok();
  // No file manager on the bus: the folder at least.
  const auto folder = fs::is_directory(item, ec) && !item.has_filename() ? item : item.parent_path();
  GErrorText err;
  if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &err.e)) {
    return CommandResult::error("cannot show " + path + ": " + err.text());
  }
  return CommandResult::ok();
}

}  // namespace lexora
