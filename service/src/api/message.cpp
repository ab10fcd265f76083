#include "api/message.h"

namespace lexora::api {

Response ok(const json& result) {
  Response r;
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

Response html(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/html; charset=utf-8";
  r.body = std::move(body);
  return r;
}

Response text(std::string body, int status) {
  Response r;
  r.status = status;
  r.content_type = "text/plain; charset=utf-8";
  r.body = std::move(body);
  return r;
}

}  // namespace lexora::api
