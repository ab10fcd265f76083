// The HTTP bridge's cancel flags by the page's request id. A cancel and its request travel
// separately (a command and an ipc request), so a cancel may arrive first: it waits a while
// for its request and is then forgotten.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace lexora {

class RequestCancels {
 public:
  using Clock = std::chrono::steady_clock;
  using Flag = std::shared_ptr<std::atomic<bool>>;

  static constexpr Clock::duration kEarlyCancelLifetime = std::chrono::seconds(30);
  static constexpr std::size_t kMaxEarlyCancels = 1024;

  // A request starts: its flag, already set when its cancel came first. Nothing when a request
  // with this id is still running (ids are the page's, and one must not steal another's cancel).
  std::optional<Flag> start(const std::string& rid, Clock::time_point now = Clock::now());

  // Cancels the running request `rid`, or keeps the cancel for a request still on its way.
  void cancel(const std::string& rid, Clock::time_point now = Clock::now());

  // The request ended: its id is free again (unless a later page reused it meanwhile).
  void finish(const std::string& rid, const Flag& flag);

  // A new page: every request of the last one is cancelled and every id forgotten.
  void reset();

  [[nodiscard]] std::size_t early_cancels() const;

 private:
  void forget_expired(Clock::time_point now);  // with mu_ held

  mutable std::mutex mu_;
  std::map<std::string, Flag> running_;
  std::map<std::string, Clock::time_point> early_;  // rid -> when its cancel arrived
};

}  // namespace lexora
