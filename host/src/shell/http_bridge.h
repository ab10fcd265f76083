// The HTTP bridge: requests made by pages, executed by the host with libcurl, only to URLs
// inside the build's scope (every redirect hop is checked too).
#pragma once

#include <atomic>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "shell/scope.h"

namespace lexora {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::string body;  // raw bytes
};

struct HttpResponse {
  long status = 0;
  std::string status_text;
  std::string url;     // after redirects
  HeaderList headers;  // names in lower case, in arrival order (final response only)
  std::string body;
};

class HttpBridge {
 public:
  explicit HttpBridge(UrlScope scope, int max_redirects = 10) : scope_(std::move(scope)), max_redirects_(max_redirects) {}

  // The response, or an error text for the page. `cancel` is polled while the transfer runs.
  std::variant<HttpResponse, std::string> fetch(HttpRequest request, const std::atomic<bool>* cancel = nullptr) const;

  [[nodiscard]] const UrlScope& scope() const { return scope_; }

 private:
  UrlScope scope_;
  int max_redirects_;
};

}  // namespace lexora
