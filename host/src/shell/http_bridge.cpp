/*
 * Runs one page-requested HTTP exchange with libcurl and follows redirects itself, so each hop's
 * URL is checked against the scope before it is contacted. fetch validates the method and headers
 * once, then loops with a fresh easy handle per hop. On each handle, the body and header callbacks
 * fill an HttpResponse and the progress callback polls the cancel flag. A non-redirect, or a
 * redirect without Location, is returned as the response. Otherwise the next URL is taken, and for
 * a 303, or a POST answered by 301 or 302, the request becomes a bodiless GET. Failures come back
 * as text in the variant's second alternative.
 */
#include "shell/http_bridge.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <mutex>

namespace lexora {
namespace {

// curl_global_init is not thread-safe, so it runs exactly once however many threads call fetch.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The user data shared by all three callbacks of one handle. It lives on fetch's stack for the
// whole of curl_easy_perform.
struct Transfer {
  HttpResponse* response;
  const std::atomic<bool>* cancel;
};

// Appends each chunk. Returning size*n tells curl every byte was taken; any other value aborts the
// transfer.
size_t on_body(char* data, size_t size, size_t n, void* user) {
  static_cast<Transfer*>(user)->response->body.append(data, size * n);
  return size * n;
}

// Strips ASCII whitespace at both ends. An empty or all-whitespace string yields an empty one.
std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// Called once per header line, including the status line and the closing blank line. The blank
// line has no colon and is ignored.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Transfer*>(user)->response;
  std::string line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue or an interim reply): start over.
    r->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    // The reason phrase is everything after the second space. For example, "HTTP/1.1 404 Not
    // Found\r\n" gives "Not Found", and a status line without a phrase gives empty text.
    r->status_text = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = trim(line.substr(0, colon));
    // Names are lower-cased so callers can match them regardless of case. Values keep their case.
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    r->headers.emplace_back(name, trim(line.substr(colon + 1)));
  }
  return size * n;
}

// A nonzero return makes curl stop with CURLE_ABORTED_BY_CALLBACK, which fetch reports as "request
// cancelled". It is only called because NOPROGRESS is switched off below.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

// A CR, LF or NUL inside a name or value would start another header line.
bool valid_header_part(const std::string& s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::variant<HttpResponse, std::string> HttpBridge::fetch(HttpRequest request, const std::atomic<bool>* cancel) const {
  global_init();
  // An empty method means GET. The method is upper-cased and restricted to letters, '-' and '_',
  // so it cannot put spaces or line breaks into the request line.
  std::string method = request.method.empty() ? "GET" : request.method;
  std::ranges::transform(method, method.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!std::ranges::all_of(method, [](unsigned char c) { return std::isalpha(c) || c == '-' || c == '_'; })) {
    return "invalid method: " + method;
  }
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || name.find(':') != std::string::npos || !valid_header_part(name) || !valid_header_part(value)) {
      return "invalid header: " + name;
    }
  }

  std::string url = request.url;
  // hop counts the redirects already followed. With max_redirects_ at 10, the first request and
  // ten redirects are fetched, and a redirect from the last one is refused.
  for (int hop = 0;; ++hop) {
    // Checked at the top of every iteration, so the first URL and every Location target must pass
    // the scope.
    if (!scope_.allows(url)) return "url not allowed by the HTTP scope: " + url;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return "cannot start an HTTP request";
    HttpResponse response;
    Transfer transfer{&response, cancel};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    // Only http and https are allowed. FOLLOWLOCATION stays off because curl's own redirects would
    // skip the scope check above. NOSIGNAL keeps curl's timeouts from using signals on worker
    // threads.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
    // HEAD uses NOBODY, and a bodiless GET keeps curl's default. Everything else, including a GET
    // with a body, sends the body under the custom method. POSTFIELDS is not copied by curl, so
    // request.body must outlive curl_easy_perform.
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (method != "GET" || !request.body.empty()) {
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    curl_slist* headers = nullptr;
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
      std::string lower = name;
      std::ranges::transform(lower, lower.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      has_content_type = has_content_type || lower == "content-type";
      // An empty value is written as "Name;", which curl sends as an empty header; "Name:" would
      // instead drop the header.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // curl would otherwise label a raw body as a form.
    if (!has_content_type && !request.body.empty()) headers = curl_slist_append(headers, "Content-Type:");
    // An empty Expect stops curl from adding "Expect: 100-continue" to larger bodies.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::string("request cancelled");
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    // Read while the handle is alive. location points into the handle's memory, so it is copied
    // into url before the handle is destroyed at the end of the iteration.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = url;
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    // Any non-3xx status, or a 3xx without a Location, is the final response. Its url is the URL
    // of this last hop.
    if (!redirect || !location) return response;
    if (hop >= max_redirects_) return std::string("too many redirects");
    url = location;
    // Browsers turn these into a GET without a body.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
      // HEAD stays HEAD. The body and its Content-Type and Content-Length headers are dropped so
      // that nothing of the POST follows the redirect.
      if (method != "HEAD") method = "GET";
      request.body.clear();
      std::erase_if(request.headers, [](const auto& h) {
        std::string n = h.first;
        std::ranges::transform(n, n.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return n == "content-type" || n == "content-length";
      });
    }
  }
}

}  // namespace lexora
