// The application handle over GTK: the UI thread is the GTK main loop, and every other thread
// hands its window and page work to it through post_to_ui().
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.h"

namespace lexora {

// Runs `fn` on the UI thread (soon, from the main loop). Safe from any thread.
void post_to_ui(std::function<void()> fn);

// Runs `fn` on a worker thread of the shared pool.
void run_on_worker(std::function<void()> fn);

class GtkApp final : public App {
 public:
  // `restart_argv`: the command line a restart runs (the executable and the host's flags).
  explicit GtkApp(std::vector<std::string> restart_argv, bool inspector = false);

  void emit(std::string_view event, nlohmann::json payload) override;
  void show_main_window() override;
  void exit(int code) override;
  void restart() override;
  StateRegistry& states() override { return states_; }

  CommandTable& commands() { return commands_; }

  // An event raised by a page: it goes back to pages only, never to the host's own listeners.
  void emit_to_pages(std::string event, nlohmann::json payload);

  // Host-side listeners of events (the host listens to its own deep-link event).
  void listen(std::string event, std::function<void(const nlohmann::json&)> fn);
  // Where page-bound events go (set once the web view exists). UI thread only.
  void set_event_sink(std::function<void(const std::string&, const nlohmann::json&)> sink);
  void set_main_window(GtkWidget* window) { window_ = window; }
  [[nodiscard]] GtkWidget* main_window() const { return window_; }

  // The deep-link facility's current link.
  void set_current_link(std::string link);
  [[nodiscard]] std::optional<std::string> current_link() const;

  [[nodiscard]] int exit_code() const { return exit_code_; }

  // Whether a tray host shows our icon (a StatusNotifierWatcher owns its name on the session
  // bus). Without one, closing must not hide the window. UI thread.
  void set_tray_present(bool present) { tray_present_ = present; }
  [[nodiscard]] bool tray_present() const { return tray_present_; }

  // Whether the web inspector may be opened (the --inspector flag); off for users, because the
  // console holds what pages logged.
  [[nodiscard]] bool inspector_enabled() const { return inspector_; }

 private:
  void deliver(const std::string& event, const nlohmann::json& payload);  // UI thread

  std::vector<std::string> argv_;
  bool inspector_ = false;
  bool tray_present_ = false;
  StateRegistry states_;
  CommandTable commands_;
  GtkWidget* window_ = nullptr;
  std::function<void(const std::string&, const nlohmann::json&)> sink_;
  std::multimap<std::string, std::function<void(const nlohmann::json&)>> listeners_;
  mutable std::mutex link_mu_;
  std::optional<std::string> current_link_;
  int exit_code_ = 0;
};

}  // namespace lexora
