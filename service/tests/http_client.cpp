#include "http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>

namespace lexora::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

Reply http_request(std::uint16_t port, const std::string& method, const std::string& target, const std::string& body,
                   const Headers& headers) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  socket.connect({asio::ip::make_address("127.0.0.1"), port});
  http::request<http::string_body> req{http::string_to_verb(method), target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  bool typed = false;
  for (const auto& [k, v] : headers) {
    req.set(k, v);
    std::string lower = k;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // Matching is case-insensitive, so a caller's "Content-Type" in any spelling stops the JSON
    // default below.
    typed = typed || lower == "content-type";
  }
  if (!body.empty() && !typed) req.set(http::field::content_type, "application/json");
  req.body() = body;
  // prepare_payload sets Content-Length, so an empty POST still carries Content-Length: 0.
  if (!body.empty() || method == "POST") req.prepare_payload();
  // A server may answer before reading the whole body (413); read its reply anyway.
  beast::error_code write_ec;
  http::write(socket, req, write_ec);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 256u << 20 is 268435456 bytes (256 MiB).
  parser.body_limit(256u << 20);
  // A HEAD reply announces a body it never sends; without skip the read would wait for those
  // bytes.
  parser.skip(method == "HEAD");
  http::read(socket, buffer, parser);
  auto res = parser.release();
  Reply r;
  r.status = res.result_int();
  r.body = std::move(res.body());
  for (const auto& f : res) {
    std::string name(f.name_string());
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    // When a header name repeats, only the last value is kept.
    r.headers[name] = std::string(f.value());
  }
  beast::error_code ec;
  // Shutdown errors are collected in ec and ignored.
  socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
  return r;
}

std::string multipart_body(const std::string& boundary, const Headers& fields, const std::string& file_field,
                           const std::string& file) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
  }
  // The file part is added only when file_field names one.
  if (!file_field.empty()) {
    out += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + file_field +
           "\"; filename=\"blob\"\r\nContent-Type: application/octet-stream\r\n\r\n" + file + "\r\n";
  }
  return out + "--" + boundary + "--\r\n";
}

}  // namespace lexora::test
