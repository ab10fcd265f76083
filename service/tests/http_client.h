#pragma once
// A small blocking HTTP/1.1 client over Beast for the service's integration tests.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::test {

struct Reply {
  int status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

using Headers = std::vector<std::pair<std::string, std::string>>;

Reply http_request(std::uint16_t port, const std::string& method, const std::string& target,
                   const std::string& body = {}, const Headers& headers = {});

// multipart/form-data body with the given fields; the file field (when named) holds `file`.
std::string multipart_body(const std::string& boundary, const Headers& fields, const std::string& file_field = {},
                           const std::string& file = {});

}  // namespace lexora::test
