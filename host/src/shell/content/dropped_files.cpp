#include "shell/content/dropped_files.h"

#include <gio/gio.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <stdexcept>

namespace lexora {

namespace {

std::string random_token() {
  std::array<unsigned char, 16> bytes{};
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("no random bytes for a dropped file token");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string guess_type(const std::filesystem::path& path) {
  std::array<char, 512> head{};
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), head.size());
  const auto n = static_cast<gsize>(in.gcount());
  gboolean uncertain = FALSE;
  gchar* content_type = g_content_type_guess(path.filename().c_str(), reinterpret_cast<const guchar*>(head.data()),
                                             n, &uncertain);
  gchar* mime = content_type ? g_content_type_get_mime_type(content_type) : nullptr;
  std::string out = mime ? mime : "";
  g_free(mime);
  g_free(content_type);
  // GIO's name for "no idea" tells the page nothing it can use.
  if (out == "application/octet-stream") out.clear();
  return out;
}

}  // namespace

bool is_system_path(const std::filesystem::path& canonical) {
  // The kernel's views of processes, devices and its own state: "files" no user drops, and
  // through which a crafted drop could hand a page another process's memory or environment.
  for (const char* name : {"/proc", "/sys", "/dev"}) {
    const std::filesystem::path root(name);
    auto [r, p] = std::mismatch(root.begin(), root.end(), canonical.begin(), canonical.end());
    if (r == root.end()) return true;
  }
  return false;
}

std::optional<std::string_view> dropped_token(std::string_view request_path) {
  if (!request_path.starts_with(kDroppedPathPrefix)) return std::nullopt;
  return request_path.substr(kDroppedPathPrefix.size());
}

std::vector<DroppedFile> DroppedFiles::grant(std::string_view uri_list) {
  std::vector<DroppedFile> out;
  std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** u = uris; u && *u; ++u) {
    gchar* host = nullptr;
    gchar* file_name = g_filename_from_uri(*u, &host, nullptr);  // file:// only
    // A host part names another machine's file system, which the path does not reach.
    const bool local = !host || std::string_view(host) == "localhost";
    g_free(host);
    if (!file_name || !local) {
      g_free(file_name);
      continue;
    }
    std::error_code ec;
    // Links resolved first: what counts is the file that would be read.
    const std::filesystem::path dropped(file_name);
    g_free(file_name);
    std::filesystem::path path = std::filesystem::canonical(dropped, ec);
    if (ec || is_system_path(path)) continue;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::is_regular_file(status)) continue;
    auto size = std::filesystem::file_size(path, ec);
    if (ec) continue;
    gchar* name = g_filename_display_basename(dropped.c_str());  // the name the user dragged
    DroppedFile f{random_token(), name, size, guess_type(path), path};
    g_free(name);
    out.push_back(f);
    order_.push_back(f.token);
    waiting_.emplace(f.token, std::move(f));
  }
  g_strfreev(uris);
  while (order_.size() > kMaxWaiting) {
    waiting_.erase(order_.front());
    order_.erase(order_.begin());
  }
  return out;
}

std::optional<DroppedFile> DroppedFiles::take(std::string_view token) {
  auto it = waiting_.find(token);
  if (it == waiting_.end()) return std::nullopt;
  DroppedFile f = std::move(it->second);
  waiting_.erase(it);
  std::erase(order_, f.token);
  return f;
}

nlohmann::json DroppedFiles::payload(const std::vector<DroppedFile>& files) {
  auto list = nlohmann::json::array();
  for (const auto& f : files) list.push_back({{"token", f.token}, {"name", f.name}, {"size", f.size}, {"type", f.type}});
  return list;
}

}  // namespace lexora
