// Quitting asks the page first. Busy work that quitting would end (a recording, running uploads)
// is the page's to finish or keep: the host emits "app:quit-requested" and leaves only after the
// page's go-ahead, or when the page does not answer in time (a page that is gone or hung must
// never keep the user from quitting).
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <utility>

#include "lib/app.h"

namespace lexora {

// How long the page has to answer a quit request (go ahead, or "asking the user").
inline constexpr int kQuitAnswerMs = 3000;
inline constexpr const char* kQuitRequestedEvent = "app:quit-requested";

class QuitGate {
 public:
  // Runs `fn` once after `ms` milliseconds, on the UI thread.
  using Timer = std::function<void(int ms, std::function<void()> fn)>;

  QuitGate(App& app, Timer after) : app_(app), after_(std::move(after)) {}

  // Asks the page; `leave` (quit or restart) runs after the page's go-ahead, or after
  // kQuitAnswerMs without an answer. A repeated request asks again with a fresh answer time, so
  // a page that stopped answering while the user decided cannot hold the quit for ever.
  void request(std::function<void()> leave) {
    unsigned generation = 0;
    {
      std::lock_guard lock(mu_);
      leave_ = std::move(leave);
      held_ = false;
      generation = ++generation_;
    }
    // The question must be seen, also when quitting from the tray with the window hidden.
    app_.show_main_window();
    app_.emit(kQuitRequestedEvent, nlohmann::json::object());
    after_(kQuitAnswerMs, [this, generation] {
      std::function<void()> go;
      {
        std::lock_guard lock(mu_);
        if (generation != generation_ || held_ || !leave_) return;
        go = std::exchange(leave_, nullptr);
      }
      go();
    });
  }

  // The page asks the user or finishes its work: wait for its answer.
  void hold() {
    std::lock_guard lock(mu_);
    if (leave_) held_ = true;
  }

  // The page is done (or had nothing to finish): leave now.
  void proceed() {
    std::function<void()> leave;
    {
      std::lock_guard lock(mu_);
      leave = std::exchange(leave_, nullptr);
    }
    if (leave) leave();
  }

  // The user stays.
  void cancel() {
    std::lock_guard lock(mu_);
    leave_ = nullptr;
    held_ = false;
    ++generation_;
  }

  [[nodiscard]] bool pending() const {
    std::lock_guard lock(mu_);
    return static_cast<bool>(leave_);
  }

 private:
  App& app_;
  Timer after_;
  mutable std::mutex mu_;
  std::function<void()> leave_;
  bool held_ = false;
  unsigned generation_ = 0;
};

// Registers the gate and the page's answers "quit_hold", "quit_proceed" and "quit_cancel".
inline void register_quit_gate(CommandTable& table, App& app, QuitGate::Timer after) {
  app.states().manage(std::make_shared<QuitGate>(app, std::move(after)));
  table.add({"quit_hold", CommandKind::Sync, [](App& a) {
               a.states().get<QuitGate>().hold();
               return CommandResult::ok();
             }});
  table.add({"quit_proceed", CommandKind::Sync, [](App& a) {
               a.states().get<QuitGate>().proceed();
               return CommandResult::ok();
             }});
  table.add({"quit_cancel", CommandKind::Sync, [](App& a) {
               a.states().get<QuitGate>().cancel();
               return CommandResult::ok();
             }});
}

// Every way to leave (tray, page menu, Ctrl+Q, the restart after an update) goes through the
// gate when there is one.
inline void request_leave(App& app, std::function<void()> leave) {
  if (!app.states().has<QuitGate>()) return leave();
  app.states().get<QuitGate>().request(std::move(leave));
}

inline void request_quit(App& app) {
  request_leave(app, [&app] { app.exit(0); });
}

}  // namespace lexora
