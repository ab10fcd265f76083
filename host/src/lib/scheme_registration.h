// Per-user registration of the lexora-desktop URL scheme, rewritten at every start.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// One registry value under HKEY_CURRENT_USER (name empty: the key's default value).
struct RegistryValue {
  std::string key;
  std::string name;
  std::string value;
};

// The Windows registration: the keys and values to write, in order.
std::vector<RegistryValue> windows_scheme_registry(std::string_view exe_path, std::string_view identifier,
                                                   std::string_view scheme);

// Handler: a hidden entry that only opens links (build trees, or a system package whose own
// entry is not visible); marked so that a later start knows it may replace or remove it.
// Menu: the installed bundle's application-menu entry, which also opens links.
enum class EntryKind { Handler, Menu };

// The desktop entry of the scheme handler; `icon` names the menu entry's icon. Throws
// std::invalid_argument for a path that a desktop entry cannot carry (a line break).
std::string desktop_entry_text(const std::filesystem::path& exe, std::string_view name,
                               std::string_view scheme, EntryKind kind = EntryKind::Handler,
                               std::string_view icon = {});

// Whether text reads as a mimeapps.list: UTF-8, and every line blank, a comment, a group
// header or a key=value pair.
bool parses_as_mimeapps(std::string_view text);

// mimeapps.list text with `desktop_id` as the default handler (and an added association) of
// `mime`, every other line kept.
std::string with_default_handler(std::string_view mimeapps, std::string_view mime, std::string_view desktop_id);

struct XdgDirs {
  std::filesystem::path data_home;    // $XDG_DATA_HOME or ~/.local/share
  std::filesystem::path config_home;  // $XDG_CONFIG_HOME or ~/.config
  std::vector<std::filesystem::path> data_dirs;  // $XDG_DATA_DIRS or /usr/local/share:/usr/share
  static XdgDirs from_environment();
};

// Makes <identifier>.desktop the default handler of the scheme in <config_home>/mimeapps.list
// (through symbolic links to their target; a list that cannot be read or parsed is left
// untouched, with a line on stderr), and writes <data_home>/applications/<identifier>.desktop
// running `launcher`, except where that would compete with an installed entry: a Handler
// never replaces an installed bundle's menu entry, and where a system package's entry is
// visible in data_dirs none is written (a hidden one of ours is removed). Throws
// std::runtime_error with the cause when a write fails.
void register_url_scheme(const XdgDirs& dirs, const std::filesystem::path& launcher,
                         std::string_view identifier, std::string_view name,
                         std::string_view scheme, EntryKind kind = EntryKind::Handler);

}  // namespace lexora
