// HTTP(S) GETs for the updater over libcurl: size-capped, read to the end, bounded in time
// as a whole, abortable from another thread; only http and https, and redirects only to
// https (a redirect must not downgrade or leave TLS).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace lexora::updater {

// The body of a 2xx answer, at most `max_bytes` long. Throws UpdateError.
std::string http_get(std::string_view url, std::uint64_t max_bytes, long timeout_ms,
                     const std::atomic<bool>* abort);

// Streams the body of a 2xx answer to `fd`, at most `max_bytes`. Throws UpdateError.
void http_download(std::string_view url, int fd, std::uint64_t max_bytes, long timeout_ms,
                   const std::atomic<bool>* abort);

// `ref` resolved against `base` (a relative package URL is taken relative to the manifest);
// only http and https results are accepted. Throws UpdateError.
std::string resolve_url(std::string_view base, std::string_view ref);

}  // namespace lexora::updater
