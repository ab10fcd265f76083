#include "shell/content/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace lexora {

namespace {

// Bytes of the last complete UTF-8 character boundary at or before `max`.
std::size_t utf8_cut(std::string_view s, std::size_t max) {
  if (s.size() <= max) return s.size();
  std::size_t cut = max;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Renames without replacing: fails with EEXIST when the target is taken.
int rename_no_replace(const char* from, const char* to) {
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
#endif
  // File systems without the flag: a hard link fails on an existing name just the same.
  if (::link(from, to) != 0) return -1;
  ::unlink(from);
  return 0;
}

}  // namespace

std::string safe_download_name(std::string_view suggested) {
  std::string in(suggested);
  gchar* valid = g_utf8_make_valid(in.data(), static_cast<gssize>(in.size()));
  std::string s;
  for (const char* p = valid; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    if (c == '/' || c == '\\') s += '_';
    else if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) || c == 0xFFFD) continue;
    // Invisible format characters (U+202E turns "exe.txt" around, U+200B hides in a name).
    else if (g_unichar_type(c) == G_UNICODE_FORMAT)
      continue;
    else s.append(p, g_utf8_next_char(p) - p);
  }
  g_free(valid);
  // Leading dots would hide the file (and "." or ".." name no file at all).
  std::size_t start = 0;
  while (start < s.size() && (s[start] == '.' || is_blank(s[start]))) ++start;
  std::size_t end = s.size();
  while (end > start && is_blank(s[end - 1])) --end;
  s = s.substr(start, end - start);
  if (s.size() > kMaxDownloadNameBytes) {
    // Keep a short extension so the file still opens with the right application.
    auto dot = s.rfind('.');
    std::string ext = dot != std::string::npos && s.size() - dot <= 16 ? s.substr(dot) : "";
    s = s.substr(0, utf8_cut(s, kMaxDownloadNameBytes - ext.size())) + ext;
  }
  return s.empty() ? "download" : s;
}

std::string numbered_name(const std::string& name, int n) {
  if (n <= 1) return name;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) dot = name.size();
  return name.substr(0, dot) + " (" + std::to_string(n) + ")" + name.substr(dot);
}

std::filesystem::path download_folder() {
  const char* xdg = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (xdg && *xdg) return xdg;
  return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

namespace {

std::mutex& saved_mu() {
  static std::mutex mu;
  return mu;
}
std::vector<std::filesystem::path>& saved() {
  static std::vector<std::filesystem::path> all;
  return all;
}

}  // namespace

void remember_saved_download(const std::filesystem::path& path) {
  std::error_code ec;
  auto canonical = std::filesystem::weakly_canonical(path, ec);
  std::lock_guard l(saved_mu());
  saved().push_back(ec ? path : canonical);
}

std::vector<std::filesystem::path> saved_downloads() {
  std::lock_guard l(saved_mu());
  return saved();
}

std::optional<std::filesystem::path> move_to_free_name(const std::filesystem::path& temp, const std::filesystem::path& dir,
                                                       const std::string& name, std::string& error) {
  for (int n = 1; n < 10000; ++n) {
    auto target = dir / numbered_name(name, n);
    if (rename_no_replace(temp.c_str(), target.c_str()) == 0) return target;
    if (errno != EEXIST) {
      error = "cannot save " + target.string() + ": " + std::strerror(errno);
      return std::nullopt;
    }
  }
  error = "no free file name for " + name + " in " + dir.string();
  return std::nullopt;
}

}  // namespace lexora
