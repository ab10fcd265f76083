/*
 * Sends HTTP requests for pages through libcurl, one easy handle per hop, and reports either a
 * response or an error text. fetch first checks the method, header syntax and request body size
 * and silently drops forbidden headers. Each hop then passes the scope check, and addresses are
 * checked at socket opening, or by name when a proxy is used. Redirects are followed by hand so
 * that every hop is checked again. Each hop's state reaches curl's callbacks through a Transfer
 * and a SourceReader. TransferPool runs posted jobs on a fixed set of worker threads.
 */
#include "shell/content/http_bridge.h"

#include <curl/curl.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "shell/content/net_address.h"

namespace lexora {
namespace {

// fetch calls this first; call_once keeps curl_global_init to one run even when several pool
// threads fetch at the same moment.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One per hop, handed to the body, header, progress and socket callbacks through their *DATA
// options; after curl_easy_perform, fetch reads too_large and refused_address to choose its error
// text.
struct Transfer {
  HttpResponse* response;
  const std::atomic<bool>* cancel;
  std::size_t max_body;
  bool too_large = false;
  bool public_only = true;      // refuse local and private addresses
  std::string refused_address;  // the last address refused, for the message
  bool via_proxy = false;       // connections go to the user's own proxy
};

// The cast to unsigned char keeps tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Turns an IPv6 literal such as "[::1]" into "::1"; the size test leaves "[]" unchanged.
std::string unbracketed(std::string h) {
  if (h.size() > 2 && h.front() == '[' && h.back() == ']') return h.substr(1, h.size() - 2);
  return h;
}

// The proxy the user's environment names for a URL, read as curl reads it (so the choice is known
// here rather than guessed): "http_proxy" in lower case only for http, "https_proxy" or
// "HTTPS_PROXY" for https, then "all_proxy"; "no_proxy" lists hosts, domains and address ranges
// ("10.0.0.0/8") that go direct ("*": all of them). Empty: a direct connection.
std::string proxy_for(const std::string& scheme, const std::string& host) {
  std::string proxy = scheme == "http" ? env("http_proxy") : env("https_proxy");
  if (proxy.empty() && scheme == "https") proxy = env("HTTPS_PROXY");
  if (proxy.empty()) proxy = env("all_proxy");
  if (proxy.empty()) proxy = env("ALL_PROXY");
  if (proxy.empty()) return {};
  std::string no_proxy = env("no_proxy");
  if (no_proxy.empty()) no_proxy = env("NO_PROXY");
  const std::string h = unbracketed(lower(host));
  // Using <= lets the entry after the last comma run too: for "a,b" the entries are "a" (0..1) and
  // "b" (2..3), then start becomes 4 and the loop stops; an empty list runs once with an empty
  // entry.
  for (std::size_t start = 0; start <= no_proxy.size();) {
    auto end = no_proxy.find(',', start);
    if (end == std::string::npos) end = no_proxy.size();
    std::string entry = no_proxy.substr(start, end - start);
    start = end + 1;
    // An all-blank entry is emptied by the first erase, and the second then erases from position
    // 0, so it is skipped below.
    entry.erase(0, entry.find_first_not_of(" \t"));
    entry.erase(entry.find_last_not_of(" \t") + 1);
    if (entry.empty()) continue;
    if (entry == "*") return {};
    entry = unbracketed(lower(entry));
    if (entry.find('/') != std::string::npos) {
      if (in_address_range(h, entry)) return {};
      continue;
    }
    // With the leading dot gone, "example.com" and ".example.com" both match "example.com" and
    // "a.example.com"; the "." in the suffix test keeps "badexample.com" from matching.
    if (entry.front() == '.') entry.erase(0, 1);
    if (h == entry || (h.size() > entry.size() && h.ends_with("." + entry))) return {};
  }
  return proxy;
}

// Through a proxy the destination's address is the proxy's to resolve, so the name is checked
// here: a literal must be public, a name must not lead to a local address where it resolves.
// A name that does not resolve here is left to the proxy (it may see a DNS this machine cannot).
std::optional<std::string> local_destination(const std::string& host) {
  // Gives the local name or address to quote in the error, or nothing when the destination may be
  // reached.
  const std::string h = unbracketed(lower(host));
  if (auto literal = is_public_address(std::string_view(h)))
    return *literal ? std::nullopt : std::optional(h);
  if (h == "localhost" || h.ends_with(".localhost")) return h;
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(h.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
  std::optional<std::string> local;
  // Any one non-public result refuses the name, even if other results are public; the loop stops
  // at the first one.
  for (addrinfo* a = found; a && !local; a = a->ai_next)
    if (!is_public_address(a->ai_addr)) local = address_text(a->ai_addr);
  freeaddrinfo(found);
  return local;
}

// The scheme and host of a URL as curl parses it (empty when it does not parse).
std::pair<std::string, std::string> scheme_and_host(const std::string& url) {
  // The unique_ptr frees the handle on every return path.
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return {};
  std::pair<std::string, std::string> out;
  char* part = nullptr;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK) out.first = lower(part);
  curl_free(part);
  part = nullptr;
  // The host is left as curl gives it; proxy_for and local_destination lower-case it themselves.
  if (curl_url_get(u.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK) out.second = part;
  curl_free(part);
  return out;
}

// Every connection curl opens comes through here, after name resolution: the place to see the
// address a name really leads to.
curl_socket_t on_open_socket(void* user, curlsocktype purpose, curl_sockaddr* a) {
  // Only connections to the destination are checked; when via_proxy is set the socket goes to the
  // proxy, and fetch has checked the name instead. CURL_SOCKET_BAD makes curl fail with
  // CURLE_COULDNT_CONNECT, which fetch turns into the address message.
  auto* t = static_cast<Transfer*>(user);
  if (purpose == CURLSOCKTYPE_IPCXN && t->public_only && !t->via_proxy &&
      !is_public_address(&a->addr)) {
    t->refused_address = address_text(&a->addr);
    return CURL_SOCKET_BAD;
  }
  // SOCK_CLOEXEC keeps the socket out of any program the process later executes.
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  // Checked before appending, so the body never passes max_body: with a limit of 10, 8 bytes held
  // and a 4-byte chunk, 12 > 10 stops the transfer.
  if (t->response->body.size() + size * n > t->max_body) {
    t->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  t->response->body.append(data, size * n);
  return size * n;
}

std::string trim(std::string s) {
  auto b = s.find_first_not_of(" \t\r\n");
  auto e = s.find_last_not_of(" \t\r\n");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// For "HTTP/1.1 404 Not Found" the two spaces give the status text "Not Found"; "HTTP/2 200" has
// no second space and gives an empty one. Lines without a colon, such as the closing blank line,
// are ignored, and returning the full count keeps curl going.
size_t on_header(char* data, size_t size, size_t n, void* user) {
  auto* r = static_cast<Transfer*>(user)->response;
  std::string line(data, size * n);
  if (line.starts_with("HTTP/")) {
    // A new response (after a 100 Continue or an interim reply): start over.
    r->headers.clear();
    auto sp1 = line.find(' ');
    auto sp2 = sp1 == std::string::npos ? std::string::npos : line.find(' ', sp1 + 1);
    r->status_text = sp2 == std::string::npos ? std::string() : trim(line.substr(sp2 + 1));
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    std::string name = trim(line.substr(0, colon));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    r->headers.emplace_back(name, trim(line.substr(colon + 1)));
  }
  return size * n;
}

// Hands curl the next bytes of a body the host produces; each redirect hop starts over at 0.
struct SourceReader {
  BodySource* source = nullptr;
  std::uint64_t at = 0;
  std::string error = {};
};

// want is clamped to the bytes left, so returning 0 at the end tells curl the body is complete. A
// read error aborts the transfer, and fetch reports reader.error before any other outcome.
size_t on_read(char* out, size_t size, size_t n, void* user) {
  auto* r = static_cast<SourceReader*>(user);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size * n, r->source->size() - r->at));
  if (want == 0) return 0;
  if (auto err = r->source->read(out, want, r->at)) {
    r->error = *err;
    return CURL_READFUNC_ABORT;
  }
  r->at += want;
  return want;
}

// A non-zero return makes curl stop with CURLE_ABORTED_BY_CALLBACK; fetch turns progress calls on
// with CURLOPT_NOPROGRESS 0. A null cancel never stops the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancel && t->cancel->load() ? 1 : 0;
}

// CR or LF would let a value start new header lines, and NUL would cut the C string passed to
// curl_slist_append.
bool valid_header_part(const std::string& s) {
  return std::ranges::none_of(s, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool same_origin(const CanonicalUrl& a, const CanonicalUrl& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

}  // namespace

// HTTP token characters only: letters, digits and the listed marks; an empty string is refused.
bool is_http_token(std::string_view s) {
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::ranges::all_of(s, [](unsigned char c) {
    return std::isalnum(c) || kMarks.find(static_cast<char>(c)) != std::string_view::npos;
  });
}

bool is_forbidden_method(std::string_view method) {
  const std::string m = lower(method);
  return m == "connect" || m == "trace" || m == "track";
}

// Only a downgrade from https to http is refused; if either URL fails to parse, the hop is allowed
// here.
bool redirect_allowed(std::string_view from, std::string_view to) {
  // A target that does not parse is refused by the scope check of the next hop.
  auto a = canonicalize(from), b = canonicalize(to);
  return !(a && b && a->scheme == "https" && b->scheme == "http");
}

// Credentials go whenever the origin changes. The list is edited in place, so later hops lack them
// too, even a hop that returns to the first origin.
void strip_for_redirect(std::string_view from, std::string_view to, HeaderList& headers) {
  auto a = canonicalize(from), b = canonicalize(to);
  if (a && b && same_origin(*a, *b)) return;
  std::erase_if(headers, [](const auto& h) {
    const std::string n = lower(h.first);
    return n == "authorization" || n == "cookie" || n == "proxy-authorization";
  });
}

// Matched without regard to case, against the fixed list and the "proxy-" and "sec-" prefixes;
// fetch removes such headers without failing.
bool is_forbidden_request_header(std::string_view name) {
  static constexpr std::string_view kForbidden[] = {
      "accept-charset", "accept-encoding", "access-control-request-headers", "access-control-request-method",
      "connection", "content-length", "cookie", "cookie2", "date", "dnt", "expect", "host", "keep-alive", "origin",
      "referer", "set-cookie", "te", "trailer", "transfer-encoding", "upgrade", "via",
      // Method overrides would let a page smuggle a method it may not use.
      "x-http-method", "x-http-method-override", "x-method-override"};
  const std::string n = lower(name);
  return std::ranges::find(kForbidden, std::string_view(n)) != std::end(kForbidden) || n.starts_with("proxy-") ||
         n.starts_with("sec-");
}

TransferPool::TransferPool(int threads) {
  // Each worker holds `this` and starts waiting for jobs at once.
  for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { loop(); });
}

TransferPool::~TransferPool() {
  {
    std::lock_guard l(mu_);
    // Set under the lock so a worker between its predicate check and its wait cannot miss the
    // notification.
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void TransferPool::post(std::function<void()> fn) {
  {
    std::lock_guard l(mu_);
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
}

void TransferPool::loop() {
  for (;;) {
    std::function<void()> fn;
    {
      std::unique_lock l(mu_);
      cv_.wait(l, [this] { return stopping_ || !queue_.empty(); });
      // Exits only once the queue is empty, so jobs still queued when the pool stops are run
      // before the threads are joined.
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Run outside the lock, so other workers can take jobs meanwhile.
    fn();
  }
}

std::variant<HttpResponse, std::string> HttpBridge::fetch(HttpRequest request, const std::atomic<bool>* cancel) const {
  global_init();
  // An empty method means GET; upper-casing turns "post" into "POST" for the comparisons below.
  std::string method = request.method.empty() ? "GET" : request.method;
  std::ranges::transform(method, method.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!is_http_token(method)) return "invalid method: " + method;
  if (is_forbidden_method(method)) return "method not allowed: " + method;
  // Syntax is checked before forbidden headers are dropped, so a malformed forbidden header still
  // fails the request.
  for (const auto& [name, value] : request.headers) {
    if (!is_http_token(name) || !valid_header_part(value)) return "invalid header: " + name;
  }
  std::erase_if(request.headers, [](const auto& h) { return is_forbidden_request_header(h.first); });
  // With a source, its size counts and the inline body is ignored.
  const std::uint64_t body_size = request.source ? request.source->size() : request.body.size();
  if (body_size > limits_.max_request_body) {
    return "request body too large: " + std::to_string(body_size) + " bytes (limit " +
           std::to_string(limits_.max_request_body) + ")";
  }
  if (cancel && cancel->load()) return std::string("request cancelled");

  std::string url = request.url;
  for (int hop = 0;; ++hop) {
    // Checked on every hop, so a redirect cannot lead outside the scope.
    if (!scope_.allows(url)) return "url not allowed by the HTTP scope: " + url;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) return "cannot start an HTTP request";
    HttpResponse response;
    Transfer transfer{
        &response, cancel, limits_.max_response_body, false, !scope_.allows_local(url), {}};
    SourceReader reader{request.source.get()};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    // curl must not follow redirects itself; each Location comes back through this loop and its
    // checks.
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals, which the pool's worker threads need.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &transfer);
    // A proxy the user set (often on this machine: a corporate or filtering proxy) is theirs to
    // reach; the address check then applies to the destination's name instead.
    auto [scheme, host] = scheme_and_host(url);
    const std::string proxy = proxy_for(scheme, host);
    // An empty string makes curl use no proxy at all, including any from the environment.
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.c_str());
    // The choice above already applied "no_proxy"; curl must not apply its own reading of it.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "");
    if (!proxy.empty()) {
      transfer.via_proxy = true;
      // The socket check is skipped for proxied connections, so the destination name is checked
      // here instead.
      if (transfer.public_only) {
        if (auto local = local_destination(host))
          return "address not allowed for the HTTP bridge: " + *local + " (" + url + ")";
      }
    }
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, limits_.connect_timeout_seconds);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits_.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, limits_.low_speed_seconds);
    // A source is sent with POST and its read callback, and CUSTOMREQUEST then puts the real
    // method word on the request line. A GET with no body sends nothing, while an empty DELETE
    // still goes through POSTFIELDS.
    if (method == "HEAD") {
      curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (request.source) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_READFUNCTION, on_read);
      curl_easy_setopt(c, CURLOPT_READDATA, &reader);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_size));
      curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.c_str());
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
      // A name followed by ";" is curl's way of sending a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // curl would otherwise label a raw body as a form.
    if (!has_content_type && (request.source || !request.body.empty())) headers = curl_slist_append(headers, "Content-Type:");
    // Stops curl from waiting for a 100 Continue before sending the body.
    headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(c);
    curl_slist_free_all(headers);
    // A read abort also ends as CURLE_ABORTED_BY_CALLBACK, so the reader's error is checked before
    // cancellation.
    if (!reader.error.empty()) return reader.error;
    if (rc == CURLE_ABORTED_BY_CALLBACK) return std::string("request cancelled");
    if (transfer.too_large) return "response body too large (limit " + std::to_string(limits_.max_response_body) + " bytes)";
    if (rc == CURLE_OPERATION_TIMEDOUT) {
      return "transfer timed out (no connection within " + std::to_string(limits_.connect_timeout_seconds) +
             " s, or below " + std::to_string(limits_.low_speed_bytes) + " bytes/s for " +
             std::to_string(limits_.low_speed_seconds) + " s)";
    }
    if (rc == CURLE_COULDNT_CONNECT && !transfer.refused_address.empty()) {
      return "address not allowed for the HTTP bridge: " + transfer.refused_address + " (" + url +
             ")";
    }
    if (rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    response.url = url;
    char* location = nullptr;
    // curl still works out the absolute Location target while following is off.
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    bool redirect = response.status == 301 || response.status == 302 || response.status == 303 ||
                    response.status == 307 || response.status == 308;
    // A 3xx response without a Location is handed back as a normal response.
    if (!redirect || !location) return response;
    // With max_redirects 3, hops 0 to 2 follow their redirects, and a redirect met on hop 3 is
    // refused.
    if (hop >= limits_.max_redirects) return std::string("too many redirects");
    if (!redirect_allowed(url, location))
      return "redirect from https to http refused: " + std::string(location);
    strip_for_redirect(url, location, request.headers);
    url = location;
    // Browsers turn these into a GET without a body.
    if (response.status == 303 || ((response.status == 301 || response.status == 302) && method == "POST")) {
      if (method != "HEAD") method = "GET";
      request.body.clear();
      request.source.reset();
      std::erase_if(request.headers, [](const auto& h) {
        std::string n = h.first;
        std::ranges::transform(n, n.begin(), [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        return n == "content-type" || n == "content-length";
      });
    }
  }
}

}  // namespace lexora
