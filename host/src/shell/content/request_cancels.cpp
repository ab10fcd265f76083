/*
 * Keeps cancel flags for running requests by id, and holds cancels that arrive before their
 * request for a bounded time and count. Every public method locks mu_.
 */
#include "shell/content/request_cancels.h"

#include <algorithm>

namespace lexora {

void RequestCancels::forget_expired(Clock::time_point now) {
  std::erase_if(early_, [now](const auto& e) { return now - e.second >= kEarlyCancelLifetime; });
}

std::optional<RequestCancels::Flag> RequestCancels::start(const std::string& rid,
                                                          Clock::time_point now) {
  std::lock_guard l(mu_);
  if (running_.contains(rid)) return std::nullopt;
  forget_expired(now);
  // A waiting early cancel is consumed here, so the flag starts set and the request sees itself
  // cancelled at once.
  auto flag = std::make_shared<std::atomic<bool>>(early_.erase(rid) > 0);
  running_.emplace(rid, flag);
  return flag;
}

void RequestCancels::cancel(const std::string& rid, Clock::time_point now) {
  std::lock_guard l(mu_);
  if (auto it = running_.find(rid); it != running_.end()) {
    it->second->store(true);
    return;
  }
  forget_expired(now);
  // When full, the oldest waiting cancel makes room: its request is the least likely to come.
  if (early_.size() >= kMaxEarlyCancels && !early_.contains(rid)) {
    // Evicts the cancel with the earliest arrival; a repeated cancel for a waiting id only
    // refreshes its time.
    early_.erase(std::ranges::min_element(early_, {}, [](const auto& e) { return e.second; }));
  }
  early_[rid] = now;
}

void RequestCancels::finish(const std::string& rid, const Flag& flag) {
  std::lock_guard l(mu_);
  // The flag is compared too, so an ended request cannot remove a newer request's entry under the
  // same id.
  if (auto it = running_.find(rid); it != running_.end() && it->second == flag) running_.erase(it);
}

void RequestCancels::reset() {
  std::lock_guard l(mu_);
  for (auto& [rid, flag] : running_) flag->store(true);
  running_.clear();
  early_.clear();
}

std::size_t RequestCancels::early_cancels() const {
  std::lock_guard l(mu_);
  return early_.size();
}

}  // namespace lexora
