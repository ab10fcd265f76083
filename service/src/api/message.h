#pragma once
// Transport-free request and response, so handlers can be tested without sockets.

#include <filesystem>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::api {

using json = nlohmann::json;

struct Request {
  std::string method;                          // upper case
  std::string path;                            // decoded
  std::map<std::string, std::string> query;    // decoded
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  std::string header(std::string_view name) const {
    auto it = headers.find(std::string(name));
    return it == headers.end() ? std::string() : it->second;
  }
  std::string param(std::string_view name) const {
    auto it = query.find(std::string(name));
    return it == query.end() ? std::string() : it->second;
  }
};

struct Response {
  int status = 200;
  std::string content_type = "application/json; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::filesystem::path file;  // when set, the body is this file's content
};

// The reply envelope: code 1000 with "result" on success, another code with "message" otherwise.
namespace codes {
inline constexpr int kOk = 1000;
inline constexpr int kBadRequest = 1001;
inline constexpr int kNotFound = 1004;
inline constexpr int kConflict = 1009;
inline constexpr int kWrongCode = 1010;
inline constexpr int kUnauthorized = 401;
inline constexpr int kInternal = 1500;
}  // namespace codes

Response ok(const json& result);
// {"code": 1000} without "result" or "data".
Response ok_bare();
Response fail(int code, std::string_view message, int http_status = 200);
Response html(std::string body, int status = 200);
Response text(std::string body, int status = 200);

// A whole-number field of a JSON body, given as a number or as a text of digits ("12", "-3");
// nullopt when it is missing, fractional, not all digits or out of range.
std::optional<std::int64_t> int_field(const json& body, std::string_view key);

}  // namespace lexora::api
