// One running Lexora per user: the first process holds a lock and listens on a Unix socket in
// $XDG_RUNTIME_DIR; a later process hands its arguments and working directory over and ends.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora {

struct LaunchRequest {
  std::vector<std::string> args;  // without the program path; any bytes
  std::string cwd;                // any bytes
  // Arguments and directory travel as Base64: they are bytes, not necessarily UTF-8, and JSON
  // carries only UTF-8 text.
  [[nodiscard]] nlohmann::json to_json() const;
  // Throws on anything that is not a hand-over.
  static LaunchRequest from_json(const nlohmann::json& j);
};

// The directory for the socket and lock: $XDG_RUNTIME_DIR, else a 0700 directory of ours under
// the temporary directory (refused when someone else owns it or others may write to it).
std::filesystem::path single_instance_dir();

class SingleInstance {
 public:
  // Either the lock is ours (primary() true) or the request was handed to the running
  // instance (primary() false; the caller exits 0). Throws std::runtime_error when neither
  // works.
  static std::unique_ptr<SingleInstance> acquire(const std::filesystem::path& dir, const std::string& name,
                                                 const LaunchRequest& self);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  [[nodiscard]] bool primary() const { return listen_fd_ >= 0; }

  // Accepts hand-overs on a thread of its own; `on_request` runs there (post to the UI).
  void serve(std::function<void(LaunchRequest)> on_request);

 private:
  SingleInstance() = default;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  std::filesystem::path socket_path_;
};

}  // namespace lexora
