// The HTTP bridge: requests made by pages, executed by the host with libcurl, only to URLs
// inside the build's scope (every redirect hop is checked too).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "shell/content/scope.h"

namespace lexora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// A request body the host produces while curl sends it (a file part read from disk), so a large
// body is never held in memory whole.
class BodySource {
 public:
  virtual ~BodySource() = default;
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Fills out[0..n) with the body's bytes from `offset`; an error text stops the transfer.
  virtual std::optional<std::string> read(char* out, std::size_t n, std::uint64_t offset) = 0;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;                              // raw bytes
  std::shared_ptr<BodySource> source = nullptr;  // when set, the body comes from here instead
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;     // after redirects
  HeaderList headers;  // names in lower case, in arrival order (final response only)
  std::string body;
};

// Limits of one transfer. A stalled peer must never hold a thread for long: a transfer slower
// than `low_speed_bytes` per second for `low_speed_seconds` is aborted.
struct TransferLimits {
  int max_redirects = 10;
  long connect_timeout_seconds = 30;
  long low_speed_bytes = 1024;
  long low_speed_seconds = 30;
  std::size_t max_request_body = 64u << 20;
  std::size_t max_response_body = 64u << 20;
};

// Headers a browser never lets a page set (the Fetch standard's forbidden request headers).
bool is_forbidden_request_header(std::string_view name);

// A header name or method is an HTTP token: no blanks, separators or control characters that
// could slip past the forbidden list ("Host\t", " Cookie").
bool is_http_token(std::string_view s);

// Methods no page may send (CONNECT, TRACE, TRACK), whatever their case.
bool is_forbidden_method(std::string_view method);

// Whether a redirect from `from` to `to` may be followed: never from https to plain http.
bool redirect_allowed(std::string_view from, std::string_view to);

// Drops the credentials (Authorization, Cookie, Proxy-Authorization) when a redirect leaves the
// origin, as browsers do, so a token meant for one host never reaches another.
void strip_for_redirect(std::string_view from, std::string_view to, HeaderList& headers);

class HttpBridge {
 public:
  explicit HttpBridge(UrlScope scope, TransferLimits limits = {}) : scope_(std::move(scope)), limits_(limits) {}

  // The response, or an error text for the page. `cancel` is polled while the transfer runs
  // (at least once a second, also while the peer sends nothing). Forbidden headers are dropped.
  std::variant<HttpResponse, std::string> fetch(HttpRequest request, const std::atomic<bool>* cancel = nullptr) const;

  [[nodiscard]] const UrlScope& scope() const { return scope_; }
  [[nodiscard]] const TransferLimits& limits() const { return limits_; }

 private:
  UrlScope scope_;
  TransferLimits limits_;
};

// The threads that run bridged transfers, apart from the host's command workers, so slow
// transfers never hold up host commands.
class TransferPool {
 public:
  explicit TransferPool(int threads);
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;
  void post(std::function<void()> fn);

 private:
  void loop();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::vector<std::thread> threads_;
  bool stopping_ = false;
};

}  // namespace lexora
