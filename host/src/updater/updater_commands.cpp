#include "updater/updater_commands.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <iostream>
#include <memory>
#include <sstream>
#include <utility>
#include <vector>

#include "lexora/profile.h"
#include "lib/launch_args.h"
#include "lib/quit_gate.h"
#include "lib/version.h"
#include "updater/bundle.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace lexora {
namespace {

constexpr const char* kCreateFailed = "获取更新器失败: ";
constexpr const char* kCheckFailed = "检查更新失败: ";
constexpr const char* kInProgress = "更新正在进行中";
constexpr const char* kNothingToInstall = "当前没有可安装的新版本";
constexpr const char* kInstallFailed = "下载安装失败: ";
// A system-wide package is updated by the package manager only; the updater never writes there.
constexpr const char* kUsePackageManager =
    "此 Lexora 由系统软件包管理器安装，请通过软件包管理器更新到版本 ";

nlohmann::json record_json(const UpdateRecord& r) {
  nlohmann::json out = nlohmann::json::object();
  out["available"] = r.available ? nlohmann::json{{"version", r.available->version}, {"notes", r.available->notes}}
                                 : nlohmann::json(nullptr);
  out["downloaded"] = r.downloaded ? nlohmann::json{{"version", r.downloaded->version}} : nlohmann::json(nullptr);
  out["installing"] = r.installing;
  return out;
}

CommandResult get_state(App& app) {
  auto& state = app.states().get<UpdaterState>();
  UpdateRecord copy;
  {
    std::lock_guard lock(state.mutex);
    copy = state.record;
  }
  return CommandResult::ok(record_json(copy));
}

CommandResult install(App& app) {
  auto& state = app.states().get<UpdaterState>();
  {
    std::lock_guard lock(state.mutex);
    if (state.record.installing) return CommandResult::error(kInProgress);
    state.record.installing = true;
  }

  // Steps 2-5; returns the message of a failure, or nothing.
  auto run = [&]() -> std::optional<std::string> {
    std::unique_ptr<updater::Updater> up;
    try {
      up = std::make_unique<updater::Updater>(state.settings, &state.shutting_down);
    } catch (const std::exception& e) {
      return kCreateFailed + std::string(e.what());
    }
    std::optional<updater::Update> update;
    try {
      update = up->check();
    } catch (const std::exception& e) {
      return kCheckFailed + std::string(e.what());
    }
    if (!update) return std::string(kNothingToInstall);
    if (up->layout().kind == InstallKind::System) return kUsePackageManager + update->version;
    updater::Switched switched;
    try {
      switched = up->download_and_install(*update);
    } catch (const std::exception& e) {
      return kInstallFailed + std::string(e.what());
    }
    {
      std::lock_guard lock(state.mutex);
      state.record.available.reset();
      state.record.downloaded = DownloadedUpdate{update->version};
      state.switched = SwitchedBundle{switched.root, switched.previous, switched.next};
    }
    app.emit("updater:downloaded", {{"version", update->version}});
    return std::nullopt;
  };

  std::optional<std::string> message;
  try {
    message = run();
  } catch (const std::exception& e) {  // allocation failure and the like: still clear the flag
    message = kInstallFailed + std::string(e.what());
  }
  {
    std::lock_guard lock(state.mutex);
    state.record.installing = false;
  }
  if (message) {
    app.emit("updater:error", {{"message", *message}});
    return CommandResult::error(*message);
  }
  return CommandResult::ok();
}

// A small file's first `max` bytes; empty when it cannot be read.
std::string read_small(const std::filesystem::path& path, std::size_t max) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return out;
  char buf[4096];
  while (out.size() < max) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (out.size() > max) out.resize(max);
  return out;
}

// The host's own flags of this process, so that the new version starts the way this one did.
std::vector<std::string> own_flags() {
  const std::string text = read_small("/proc/self/cmdline", 1 << 16);
  std::vector<std::string> argv;
  std::istringstream parts(text);
  for (std::string a; std::getline(parts, a, '\0');) argv.push_back(a);
  return LaunchArgs::parse(argv).flags();
}

// Leaves for the new version: under a watcher of this one when a bundle was switched, so that
// a new version that never reaches its window is rolled back.
void restart_now(App& app) {
  auto& state = app.states().get<UpdaterState>();
  std::optional<SwitchedBundle> switched;
  {
    std::lock_guard lock(state.mutex);
    switched = state.switched;
  }
  if (switched) {
    // This process ends first, so the new one is the only instance.
    try {
      updater::spawn_update_watch(switched->root, switched->previous, switched->next, own_flags());
      app.exit(0);
      return;
    } catch (const std::exception& e) {
      std::cerr << "[updater] " << e.what() << "; restarting without a watcher" << std::endl;
    }
  }
  app.restart();
}

CommandResult restart(App& app) {
  // The page is asked first: a recording or an upload ends properly before the restart. The
  // process is replaced; a result, if the handler returns at all, never reaches a page that
  // still exists in the same form.
  request_leave(app, [&app] { restart_now(app); });
  return CommandResult::ok();
}

// A rollback by the update watcher leaves its reason for this start to report.
void report_rolled_back_update(App& app, const UpdaterSettings& settings) {
  InstallLayout layout;
  try {
    layout = InstallLayout::detect(settings.target.empty() ? updater::current_executable()
                                                           : settings.target);
  } catch (const std::exception&) {
    return;
  }
  if (layout.kind != InstallKind::Bundle) return;
  const auto note = updater::failed_update_note(layout.root);
  const std::string message = read_small(note, 4096);
  std::error_code ec;
  std::filesystem::remove(note, ec);
  if (!message.empty()) app.emit("updater:error", {{"message", message}});
}

}  // namespace

UpdaterSettings UpdaterSettings::from_profile() {
  UpdaterSettings s;
  s.endpoint = std::string(profile::kUpdateEndpoint);
  s.public_key = std::string(profile::kUpdatePublicKey);
  s.current_version = std::string(running_version());
  return s;
}

UpdaterState::~UpdaterState() {
  shutting_down = true;
  if (check_thread.joinable()) check_thread.join();
}

void check_for_update(App& app) {
  auto& state = app.states().get<UpdaterState>();
  report_rolled_back_update(app, state.settings);
  std::unique_ptr<updater::Updater> up;
  try {
    up = std::make_unique<updater::Updater>(state.settings, &state.shutting_down);
  } catch (const std::exception& e) {
    app.emit("updater:error", {{"message", kCreateFailed + std::string(e.what())}});
    return;
  }
  std::optional<updater::Update> update;
  try {
    update = up->check();
  } catch (const std::exception& e) {
    app.emit("updater:error", {{"message", kCheckFailed + std::string(e.what())}});
    return;
  }
  if (!update) return;
  {
    std::lock_guard lock(state.mutex);
    state.record.available = AvailableUpdate{update->version, update->notes};
  }
  app.emit("updater:available", {{"version", update->version}, {"notes", update->notes}});
}

void start_update_check(App& app) {
  auto& state = app.states().get<UpdaterState>();
  if (state.check_thread.joinable()) return;  // the check runs once per process
  state.check_thread = std::thread([&app] { check_for_update(app); });
}

void register_updater_commands(CommandTable& table, App& app) {
  register_updater_commands(table, app, UpdaterSettings::from_profile());
}

void register_updater_commands(CommandTable& table, App& app, UpdaterSettings settings) {
  app.states().manage(std::make_shared<UpdaterState>(std::move(settings)));
  table.add({"get_updater_state", CommandKind::Async, [](App& a) { return get_state(a); }});
  table.add({"start_update_install", CommandKind::Async, [](App& a) { return install(a); }});
  table.add({"restart_after_update", CommandKind::Async, [](App& a) { return restart(a); }});
}

}  // namespace lexora
