// Request lines and query values of the sign-in listener, and deep-link payloads.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "callback.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = lexora::auth::decode_value(text);
  if (!lexora::auth::is_valid_utf8(decoded)) __builtin_trap();  // decoding always yields UTF-8
  if (lexora::auth::is_valid_utf8(text)) {
    auto out = lexora::auth::handle_request_line(lexora::auth::trim_line_end(text));
    if (out.reply.empty()) __builtin_trap();
    (void)out.event;
  }
  auto payload = nlohmann::json::parse(text, nullptr, false);
  if (!payload.is_discarded()) (void)lexora::auth::events_from_deep_link(payload);
  return 0;
}
