// The update manager: its state, the three update commands and the start-up check.
//
// Include as "updater/updater_commands.h" (link lexora_updater, which puts host/src on the
// include path). register_updater_commands() registers UpdaterState with app.states() and adds
// "get_updater_state", "start_update_install" and "restart_after_update" (all
// CommandKind::Async). start_update_check() runs the one start-up check on a thread of its own
// and returns at once; call it after register_updater_commands().
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "lib/app.h"

namespace lexora {

// What the updater needs to know; from_profile() gives the build's values. Tests construct
// their own (local server, their own key, a scratch executable).
struct UpdaterSettings {
  std::string endpoint;          // URL of the update manifest
  std::string public_key;        // minisign public key (Base64 key file or its key line)
  std::string current_version;   // the running version, semantic versioning
  std::filesystem::path target;  // the running executable; empty: this process's own
  std::uint64_t max_package_bytes = 512ull << 20;
  std::uint64_t max_unpacked_bytes = 2ull << 30;
  std::uint64_t max_manifest_bytes = 1ull << 20;
  long manifest_timeout_ms = 60'000;
  long download_timeout_ms = 30 * 60'000;

  static UpdaterSettings from_profile();
};

struct AvailableUpdate {
  std::string version;
  std::string notes;
};

struct DownloadedUpdate {
  std::string version;
};

// A bundle install switched `current`: the restart hands over through the update watcher.
struct SwitchedBundle {
  std::filesystem::path root;
  std::string previous;
  std::string next;
};

struct UpdateRecord {
  std::optional<AvailableUpdate> available;
  std::optional<DownloadedUpdate> downloaded;
  bool installing = false;
};

// The lock is never held across a network operation: every step locks, changes, unlocks.
struct UpdaterState {
  explicit UpdaterState(UpdaterSettings s) : settings(std::move(s)) {}
  ~UpdaterState();  // cancels transfers and waits for the start-up check
  UpdaterState(const UpdaterState&) = delete;
  UpdaterState& operator=(const UpdaterState&) = delete;

  const UpdaterSettings settings;
  std::mutex mutex;
  UpdateRecord record;  // guarded by mutex
  std::optional<SwitchedBundle> switched;  // guarded by mutex

  std::atomic<bool> shutting_down{false};  // set: running transfers give up
  std::thread check_thread;                // the start-up check
};

// Registers UpdaterState with the build's settings and adds the three commands.
void register_updater_commands(CommandTable& table, App& app);
void register_updater_commands(CommandTable& table, App& app, UpdaterSettings settings);

// Starts the one start-up check on its own thread; does not wait for it.
void start_update_check(App& app);

// The check itself (blocking); start_update_check runs it on a worker thread.
void check_for_update(App& app);

}  // namespace lexora
