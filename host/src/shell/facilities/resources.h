// The resource table of the page-side facilities: images, menus and tray icons a page built,
// each under one id until the page closes it ("plugin:resources|close") or another page takes
// its place (clear()): nothing a page built outlives it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>

namespace lexora {

class Resources {
 public:
  // What a resource frees when it is closed is its destructor's work.
  struct Resource {
    virtual ~Resource() = default;
  };

  // A page that keeps building without closing is stopped here rather than by the memory.
  static constexpr std::size_t kMaxResources = 1024;

  std::int64_t add(std::shared_ptr<Resource> r) {
    std::lock_guard l(mu_);
    if (resources_.size() >= kMaxResources) {
      throw std::length_error("too many open resources (limit " + std::to_string(kMaxResources) +
                              "); close some first");
    }
    resources_.emplace(next_, std::move(r));
    return next_++;
  }

  [[nodiscard]] bool has(std::int64_t rid) const {
    std::lock_guard l(mu_);
    return resources_.contains(rid);
  }

  // The resource `rid` as a T; `what` names T in the error ("an image").
  template <class T>
  std::shared_ptr<T> get(std::int64_t rid, const char* what) const {
    std::shared_ptr<Resource> r;
    {
      std::lock_guard l(mu_);
      auto it = resources_.find(rid);
      if (it == resources_.end()) throw std::invalid_argument("no resource with id " + std::to_string(rid));
      r = it->second;
    }
    auto t = std::dynamic_pointer_cast<T>(r);
    if (!t) throw std::invalid_argument("resource " + std::to_string(rid) + " is not " + what);
    return t;
  }

  // Frees the resource outside the lock: a tray or menu may close other things on its way out.
  bool close(std::int64_t rid) {
    std::shared_ptr<Resource> gone;
    {
      std::lock_guard l(mu_);
      auto it = resources_.find(rid);
      if (it == resources_.end()) return false;
      gone = std::move(it->second);
      resources_.erase(it);
    }
    return true;
  }

  // Closes every resource; ids are never handed out twice, so a stale one finds nothing.
  void clear() {
    std::unordered_map<std::int64_t, std::shared_ptr<Resource>> all;
    {
      std::lock_guard l(mu_);
      all.swap(resources_);
    }
  }

  [[nodiscard]] std::size_t size() const {
    std::lock_guard l(mu_);
    return resources_.size();
  }

  ~Resources() { clear(); }

 private:
  mutable std::mutex mu_;
  std::unordered_map<std::int64_t, std::shared_ptr<Resource>> resources_;
  std::int64_t next_ = 1;
};

// An image in straight RGBA, row after row.
struct Image : Resources::Resource {
  Image(int w, int h, std::string bytes) : width(w), height(h), rgba(std::move(bytes)) {}
  int width = 0, height = 0;
  std::string rgba;
};

}  // namespace lexora
