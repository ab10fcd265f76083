/*
 * Lets a page have the desktop's file manager select a file, but only a saved download or a path
 * under the download folder. reveal_item_in_dir checks that the path is absolute, passes it
 * through may_reveal and confirms it exists. It then asks the session bus's FileManager1 service
 * to select it through show_items. If there is no bus or no service, it opens the containing
 * folder with the default URI handler instead. A timeout is reported as an error and gets no
 * fallback. GErrorText frees whatever GError the GLib calls leave behind, on every return path.
 */
#include "shell/facilities/reveal.h"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "shell/content/downloads.h"

namespace lexora {

namespace {

// Holds a GError out-parameter for one scope and clears it on destruction, so early returns do not
// leak it. text() falls back to a fixed message when no error was set.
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

// Yes: ShowItems was answered. NoAnswer: the call timed out. NoFileManager: the bus could not be
// reached, or the call failed in any other way.
enum class Shown { Yes, NoFileManager, NoAnswer };

// Calls ShowItems synchronously with a one-element URI array and an empty startup id, blocking for
// up to kRevealWaitMs.
Shown show_items(const std::string& uri) {
  GErrorText err;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err.e);
  if (!bus) return Shown::NoFileManager;
  const char* uris[] = {uri.c_str(), nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kRevealWaitMs, nullptr, &err.e);
  g_object_unref(bus);
  // Only a timeout counts as NoAnswer. Every other call error falls through to the folder fallback
  // in reveal_item_in_dir.
  if (!reply)
    return g_error_matches(err.e, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? Shown::NoAnswer
                                                                    : Shown::NoFileManager;
  g_variant_unref(reply);
  return Shown::Yes;
}

}  // namespace

bool may_reveal(const std::filesystem::path& path, const std::filesystem::path& download_dir,
                const std::vector<std::filesystem::path>& saved) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const auto target = fs::weakly_canonical(path, ec);
  if (ec) return false;
  for (const auto& file : saved) {
    // A saved entry that fails to resolve sets ec and is skipped. The error_code overload clears
    // ec again on the next success.
    if (fs::weakly_canonical(file, ec) == target && !ec) return true;
  }
  const auto dir = fs::weakly_canonical(download_dir, ec);
  // An empty or root download folder would contain every path, so it refuses instead.
  if (ec || dir.empty() || dir == dir.root_path()) return false;
  // Compared part by part: "/home/u/Downloads-x" is not inside "/home/u/Downloads".
  auto [d, t] = std::mismatch(dir.begin(), dir.end(), target.begin(), target.end());
  // The target is inside only if every component of dir was matched. For example, dir
  // /home/u/Downloads against /home/u/Downloads/a.pdf matches all three components. The target
  // equal to dir also passes.
  return d == dir.end();
}

CommandResult reveal_item_in_dir(const std::string& path) {
  namespace fs = std::filesystem;
  const fs::path p(path);
  if (path.empty() || !p.is_absolute()) return CommandResult::error("not an absolute path: " + path);
  if (!may_reveal(p, download_folder(), saved_downloads())) {
    return CommandResult::error("only saved downloads and the download folder can be shown: " +
                                path);
  }
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link still exists here. On error it yields
  // a status that exists() reports as missing.
  if (!fs::exists(fs::symlink_status(p, ec))) return CommandResult::error("no such file: " + path);
  const auto item = p.lexically_normal();
  switch (show_items(file_uri(item))) {
    case Shown::Yes:
      return CommandResult::ok();
    case Shown::NoAnswer:
      return CommandResult::error("the file manager did not answer in time");
    case Shown::NoFileManager:
      break;
  }
  // No file manager on the bus: the folder at least.
  const auto folder = fs::is_directory(item, ec) && !item.has_filename() ? item : item.parent_path();
  GErrorText err;
  if (!g_app_info_launch_default_for_uri(file_uri(folder).c_str(), nullptr, &err.e)) {
    return CommandResult::error("cannot show " + path + ": " + err.text());
  }
  return CommandResult::ok();
}

}  // namespace lexora
