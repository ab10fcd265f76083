// Files dropped on the window from other applications. The web view gives pages no File for
// such a drop, so the host takes the file URIs itself and lets its own page read each file
// once through an unguessable token; the page never names a path.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// Where the page scheme serves a dropped file: "/__dropped/<token>".
inline constexpr std::string_view kDroppedPathPrefix = "/__dropped/";

struct DroppedFile {
  std::string token;
  std::string name;
  std::uint64_t size = 0;
  std::string type;  // MIME type guessed from the name and first bytes; empty when unknown
  std::filesystem::path path;
};

class DroppedFiles {
 public:
  // Takes a text/uri-list and grants the existing regular files among its file:// URIs (other
  // schemes, comments, directories, missing files and anything under /proc, /sys or /dev, links
  // resolved, are left out). The grants of earlier
  // drops that were never read stay valid; the oldest go once too many are waiting.
  std::vector<DroppedFile> grant(std::string_view uri_list);

  // The file a token grants, handed out once: a second read of the same token gets nothing.
  std::optional<DroppedFile> take(std::string_view token);

  // What the page is told about a drop: [{"token", "name", "size", "type"}].
  static nlohmann::json payload(const std::vector<DroppedFile>& files);

 private:
  static constexpr std::size_t kMaxWaiting = 256;
  std::map<std::string, DroppedFile, std::less<>> waiting_;
  std::vector<std::string> order_;  // tokens, oldest first
};

// Whether a path (links resolved) lies under /proc, /sys or /dev, which drops never reach.
bool is_system_path(const std::filesystem::path& canonical);

// The token part of a request path under kDroppedPathPrefix; nothing for any other path.
std::optional<std::string_view> dropped_token(std::string_view request_path);

}  // namespace lexora
