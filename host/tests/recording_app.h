// An App that records what handlers and services emit, for tests of one component.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/app.h"

namespace lexora::test {

struct Event {
  std::string name;
  nlohmann::json payload;
};

class RecordingApp final : public App {
 public:
  void emit(std::string_view event, nlohmann::json payload) override {
    {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(event), std::move(payload)});
    }
    cv_.notify_all();
  }
  void show_main_window() override {}
  void exit(int) override {}
  void restart() override {
    std::lock_guard lock(mu_);
    ++restarts_;
  }
  StateRegistry& states() override { return states_; }

  std::vector<Event> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::size_t count() const {
    std::lock_guard lock(mu_);
    return events_.size();
  }
  void clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }
  int restarts() const {
    std::lock_guard lock(mu_);
    return restarts_;
  }
  // Waits until `pred(events)` holds; false if the events stop growing for `idle_ms`.
  template <class Pred>
  bool wait_for(Pred pred, int idle_ms = 10000) {
    std::unique_lock lock(mu_);
    for (;;) {
      if (pred(events_)) return true;
      const auto before = events_.size();
      cv_.wait_for(lock, std::chrono::milliseconds(idle_ms), [&] { return events_.size() != before; });
      if (events_.size() == before) return pred(events_);
    }
  }
  // Waits until at least `n` events arrived; false after `timeout_ms`.
  bool wait_for_events(std::size_t n, int timeout_ms = 30000) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return events_.size() >= n; });
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int restarts_ = 0;
  StateRegistry states_;
};

}  // namespace lexora::test
