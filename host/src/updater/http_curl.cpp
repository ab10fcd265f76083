/*
 * Runs every updater GET on its own libcurl easy handle. get() configures that handle and shares
 * one Sink with both callbacks; the Sink carries the byte limit, the abort flag and what to do
 * with each chunk. http_get collects the chunks into a string and http_download writes them to a
 * descriptor, and both leave it to get() to turn the outcome into an UpdateError. resolve_url uses
 * curl's URL parser and makes no transfer.
 */
#include <curl/curl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include "lib/version.h"
#include "updater/http.h"
#include "updater/update_error.h"

namespace lexora::updater {
namespace {

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// call_once runs curl_global_init a single time, even when several threads reach this point
// together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Holds the state of one transfer and is reached from both callbacks through the user pointer;
// too_large and write_error let get() tell why the write callback stopped.
struct Sink {
  std::uint64_t max_bytes;
  std::uint64_t received = 0;
  bool too_large = false;
  std::string write_error;
  const std::atomic<bool>* abort;
  std::function<bool(const char*, std::size_t)> put;  // false: stop
};

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  // The limit is checked before put, so no byte past it is handed on: with max_bytes 100 and 90
  // already received, a 20-byte chunk sets too_large and returns 0, which makes libcurl stop the
  // transfer.
  if (sink->received + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;
  }
  sink->received += n;
  return sink->put(data, n) ? n : 0;
}

// A nonzero return aborts with CURLE_ABORTED_BY_CALLBACK, so setting the flag from another thread
// ends the transfer at the next progress call.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* sink = static_cast<Sink*>(user);
  return sink->abort && sink->abort->load() ? 1 : 0;
}

void get(std::string_view url, Sink& sink, long timeout_ms, const char* what) {
  global_init();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) throw UpdateError("libcurl failed to initialise");
  const std::string u(url);
  char errbuf[CURL_ERROR_SIZE] = {};
  const std::string agent = "Lexora/" + std::string(running_version());
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, u.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // The first URL may be http, but a redirect is followed only to https.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);  // a stalled transfer ends after 60 s
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout_ms);  // a trickle cannot hold an install for ever
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  // Lets libcurl refuse early when the server announces a larger size; on_data still enforces the
  // limit for bodies sent without a length.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.max_bytes));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  // Progress calls are off by default, and without them the abort flag would never be polled.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &sink);

  const CURLcode rc = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // The order matters here: a stop from on_data also shows up as a write error in rc, so the
  // sink's own reasons are checked before rc.
  if (sink.too_large || rc == CURLE_FILESIZE_EXCEEDED) {
    throw UpdateError(std::string(what) + " is larger than " + std::to_string(sink.max_bytes) + " bytes");
  }
  if (!sink.write_error.empty()) throw UpdateError(sink.write_error);
  if (rc == CURLE_ABORTED_BY_CALLBACK) throw UpdateError("the transfer was cancelled");
  if (rc != CURLE_OK) {
    std::string text = curl_easy_strerror(rc);
    if (errbuf[0] != '\0') text += std::string(" (") + errbuf + ")";
    throw UpdateError(text + ": " + u);
  }
  // libcurl reports success for any complete HTTP answer, so a non-2xx status is rejected here,
  // after the body has already gone through the sink.
  if (status < 200 || status > 299) {
    throw UpdateError("HTTP " + std::to_string(status) + " for " + u);
  }
}

}  // namespace

std::string http_get(std::string_view url, std::uint64_t max_bytes, long timeout_ms,
                     const std::atomic<bool>* abort) {
  std::string body;
  Sink sink{max_bytes, 0, false, {}, abort, [&body](const char* d, std::size_t n) {
              body.append(d, n);
              return true;
            }};
  get(url, sink, timeout_ms, "the update manifest");
  return body;
}

void http_download(std::string_view url, int fd, std::uint64_t max_bytes, long timeout_ms,
                   const std::atomic<bool>* abort) {
  Sink sink{max_bytes, 0, false, {}, abort, nullptr};
  // Loops over short writes and retries on EINTR; any other failure is stored in the sink so get()
  // reports it instead of a generic curl error.
  sink.put = [fd, &sink](const char* d, std::size_t n) {
    while (n > 0) {
      const ssize_t w = ::write(fd, d, n);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        sink.write_error = std::string("writing the package failed: ") + std::strerror(errno);
        return false;
      }
      d += w;
      n -= static_cast<std::size_t>(w);
    }
    return true;
  };
  get(url, sink, timeout_ms, "the update package");
}

std::string resolve_url(std::string_view base, std::string_view ref) {
  global_init();
  std::unique_ptr<CURLU, CurlDeleter> u(curl_url());
  const std::string b(base), r(ref);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, b.c_str(), 0) != CURLUE_OK ||
      curl_url_set(u.get(), CURLUPART_URL, r.c_str(), 0) != CURLUE_OK) {
    throw UpdateError("the package URL \"" + r + "\" is not a valid URL");
  }
  char* scheme = nullptr;
  char* full = nullptr;
  std::string s, out;
  if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) s = scheme;
  if (curl_url_get(u.get(), CURLUPART_URL, &full, 0) == CURLUE_OK) out = full;
  curl_free(scheme);
  curl_free(full);
  // The scheme is checked on the resolved result, since an absolute ref can bring any scheme.
  if ((s != "http" && s != "https") || out.empty()) {
    throw UpdateError("the package URL \"" + r + "\" is not an http or https URL");
  }
  return out;
}

}  // namespace lexora::updater
