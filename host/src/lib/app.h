// The application handle and the command table: what command handlers and background
// services see of the host. Platform-free so that components can be unit-tested with a
// recording implementation of App.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace lexora {

// A command's answer: a JSON value, or an error text that becomes the page's rejection.
class CommandResult {
 public:
  static CommandResult ok(nlohmann::json value = nullptr) { return CommandResult(std::move(value)); }
  static CommandResult error(std::string text) { return CommandResult(Error{std::move(text)}); }

  [[nodiscard]] bool is_ok() const { return std::holds_alternative<nlohmann::json>(v_); }
  [[nodiscard]] const nlohmann::json& value() const { return std::get<nlohmann::json>(v_); }
  [[nodiscard]] const std::string& error_text() const { return std::get<Error>(v_).text; }

 private:
  struct Error {
    std::string text;
  };
  explicit CommandResult(nlohmann::json v) : v_(std::move(v)) {}
  explicit CommandResult(Error e) : v_(std::move(e)) {}
  std::variant<nlohmann::json, Error> v_;
};

// State objects registered once at start and reached by type for the life of the process.
class StateRegistry {
 public:
  template <class T>
  void manage(std::shared_ptr<T> state) {
    std::lock_guard lock(mu_);
    states_.emplace(std::type_index(typeid(T)), std::move(state));
  }
  // The state of type T; throws std::out_of_range when it was never registered.
  template <class T>
  T& get() const {
    std::lock_guard lock(mu_);
    return *std::static_pointer_cast<T>(states_.at(std::type_index(typeid(T))));
  }
  template <class T>
  [[nodiscard]] bool has() const {
    std::lock_guard lock(mu_);
    return states_.contains(std::type_index(typeid(T)));
  }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The running application as handlers see it. Every member may be called from any thread;
// the implementation hands window work to the UI thread.
class App {
 public:
  virtual ~App() = default;
  // Delivers an event with a JSON payload to every page that listens. Fire-and-forget.
  virtual void emit(std::string_view event, nlohmann::json payload) = 0;
  // Makes the main window visible, then focuses it. Errors are ignored.
  virtual void show_main_window() = 0;
  // Orderly exit through the event loop.
  virtual void exit(int code) = 0;
  // Replaces the process with a fresh start of the (possibly updated) executable.
  virtual void restart() = 0;
  virtual StateRegistry& states() = 0;
};

enum class CommandKind {
  Sync,   // runs on the UI thread and blocks it while it runs
  Async,  // runs on a worker thread
};

struct Command {
  std::string name;
  CommandKind kind;
  std::function<CommandResult(App&)> run;
};

// The host commands pages may invoke by name (pages pass no arguments).
class CommandTable {
 public:
  void add(Command command) {
    auto name = command.name;
    commands_.insert_or_assign(std::move(name), std::move(command));
  }
  [[nodiscard]] const Command* find(std::string_view name) const {
    auto it = commands_.find(std::string(name));
    return it == commands_.end() ? nullptr : &it->second;
  }
  [[nodiscard]] std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& [name, _] : commands_) out.push_back(name);
    return out;
  }

 private:
  std::unordered_map<std::string, Command> commands_;
};

}  // namespace lexora
