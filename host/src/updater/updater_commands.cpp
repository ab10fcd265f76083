#include "updater/updater_commands.h"

#include <exception>
#include <memory>
#include <utility>

#include "lexora/profile.h"
#include "lib/quit_gate.h"
#include "updater/update_error.h"
#include "updater/updater.h"

namespace lexora {
namespace {

constexpr const char* kCreateFailed = "获取更新器失败: ";
constexpr const char* kCheckFailed = "检查更新失败: ";
constexpr const char* kInProgress = "更新正在进行中";
constexpr const char* kNothingToInstall = "当前没有可安装的新版本";
constexpr const char* kInstallFailed = "下载安装失败: ";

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
    try {
      up->download_and_install(*update);
    } catch (const std::exception& e) {
      return kInstallFailed + std::string(e.what());
    }
    {
      std::lock_guard lock(state.mutex);
      state.record.available.reset();
      state.record.downloaded = DownloadedUpdate{update->version};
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

CommandResult restart(App& app) {
  // The process is replaced; a result, if the handler returns at all, never reaches a page
  // that still exists in the same form.
  // The page is asked first: a recording or an upload ends properly before the restart.
  request_restart(app);
  return CommandResult::ok();
}

}  // namespace

UpdaterSettings UpdaterSettings::from_profile() {
  UpdaterSettings s;
  s.endpoint = std::string(profile::kUpdateEndpoint);
  s.public_key = std::string(profile::kUpdatePublicKey);
  s.current_version = std::string(profile::kVersion);
  return s;
}

UpdaterState::~UpdaterState() {
  shutting_down = true;
  if (check_thread.joinable()) check_thread.join();
}

void check_for_update(App& app) {
  auto& state = app.states().get<UpdaterState>();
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
