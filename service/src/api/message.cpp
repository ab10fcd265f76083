/*
 * Builds the JSON envelopes the routes return: a code, a message and an optional result. It also
 * builds plain HTML and text replies, and reads integer fields that clients may send either as
 * numbers or as numeric strings.
 */
#include "api/message.h"

namespace lexora::api {

Response ok(const json& result) {
  Response r;
  // error_handler_t::replace puts U+FFFD in place of invalid UTF-8 in results instead of throwing.
  r.body = json{{"code", codes::kOk}, {"message", "success"}, {"result", result}}.dump(-1, ' ', false,
                                                                                         json::error_handler_t::replace);
  return r;
}

Response ok_bare() {
  Response r;
  r.body = json{{"code", codes::kOk}, {"message", "success"}}.dump();
  return r;
}

Response fail(int code, std::string_view message, int http_status) {
  Response r;
  r.status = http_status;
  r.body = json{{"code", code}, {"message", message}}.dump(-1, ' ', false, json::error_handler_t::replace);
  return r;
}

namespace {

Response typed(std::string body, int status, const char* content_type) {
  Response r;
  r.status = status;
  r.content_type = content_type;
  r.body = std::move(body);
  return r;
}

}  // namespace

Response html(std::string body, int status) { return typed(std::move(body), status, "text/html; charset=utf-8"); }

Response text(std::string body, int status) { return typed(std::move(body), status, "text/plain; charset=utf-8"); }

std::optional<std::int64_t> int_field(const json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end()) return std::nullopt;
  // Integers are taken as they are. A string counts only when it is wholly numeric, so "42" gives
  // 42, while "42x", "4.2", a float or any other type gives nullopt.
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_string()) {
    const auto& s = it->get_ref<const std::string&>();
    try {
      std::size_t used = 0;
      auto n = std::stoll(s, &used);
      if (used == s.size()) return n;
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

}  // namespace lexora::api
