/*
 * Parses multipart/form-data. multipart_boundary pulls the boundary out of a Content-Type value,
 * and parse_multipart walks the body from delimiter to delimiter, reading each part's headers.
 * header_param does the parameter lookup for both. A part's data is a view into the caller's body,
 * which must outlive the result, and any structural mismatch rejects the whole body with nullopt.
 */
#include "http/multipart.h"

#include <algorithm>
#include <cctype>

namespace lexora::http {
namespace {

// Each byte is passed to tolower as unsigned char, so bytes above 127 are not negative.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Only spaces and tabs are trimmed.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Value of parameter `key` in a header value such as: form-data; name="file"; filename="a.wav".
std::optional<std::string> header_param(std::string_view value, std::string_view key) {
  // Scanning begins at the first ';', so the leading token, such as form-data, is never taken for
  // a parameter.
  std::size_t pos = 0;
  while (pos < value.size()) {
    auto semi = value.find(';', pos);
    if (semi == std::string_view::npos) return std::nullopt;
    pos = semi + 1;
    std::string_view rest = trim(value.substr(pos));
    auto eq = rest.find('=');
    // A segment without '=' is skipped. In "form-data; foo; name=x" the search moves on to name.
    if (eq == std::string_view::npos) continue;
    // Only the header's parameter name is lowered, so key must be given in lowercase. "Name=x"
    // matches key "name", but "filename" never matches "name".
    if (lower(trim(rest.substr(0, eq))) != key) continue;
    std::string_view v = trim(rest.substr(eq + 1));
    // A quoted value ends at the first unescaped quote, and a backslash takes the next byte as it
    // is. "a\"b" gives a"b, and an unterminated quote gives nullopt.
    if (!v.empty() && v.front() == '"') {
      std::string out;
      for (std::size_t i = 1; i < v.size(); ++i) {
        if (v[i] == '\\' && i + 1 < v.size()) {
          out.push_back(v[++i]);
        } else if (v[i] == '"') {
          return out;
        } else {
          out.push_back(v[i]);
        }
      }
      return std::nullopt;
    }
    // An unquoted value ends at the next ';' or at the end: "boundary=abc; charset=x" gives abc.
    auto end = v.find(';');
    return std::string(trim(v.substr(0, end)));
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  std::string lowered = lower(content_type);
  // rfind at position 0 tests for a prefix. The lookup then reads the original text, so the
  // boundary keeps its case.
  if (lowered.rfind("multipart/form-data", 0) != 0) return std::nullopt;
  auto b = header_param(content_type, "boundary");
  if (!b || b->empty() || b->size() > 200) return std::nullopt;
  return b;
}

std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary) {
  // Any preamble before the first delimiter is skipped. Later delimiters are found only after a
  // CRLF, through next_delim.
  const std::string delim = "--" + std::string(boundary);
  std::vector<FormPart> parts;
  auto pos = body.find(delim);
  if (pos == std::string_view::npos) return std::nullopt;
  pos += delim.size();
  const std::string next_delim = "\r\n" + delim;
  while (true) {
    // "--" after a delimiter ends the body, and any epilogue is ignored. Otherwise a CRLF must
    // follow.
    if (body.substr(pos, 2) == "--") return parts;  // closing delimiter
    if (body.substr(pos, 2) != "\r\n") return std::nullopt;
    pos += 2;
    auto header_end = body.find("\r\n\r\n", pos);
    if (header_end == std::string_view::npos) return std::nullopt;
    FormPart part;
    bool has_disposition = false;
    std::string_view headers = body.substr(pos, header_end - pos);
    while (!headers.empty()) {
      auto eol = headers.find("\r\n");
      std::string_view line = headers.substr(0, eol);
      // The headers view has no trailing CRLF, so the last line is taken whole when find fails.
      headers = eol == std::string_view::npos ? std::string_view{} : headers.substr(eol + 2);
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return std::nullopt;
      std::string name = lower(trim(line.substr(0, colon)));
      std::string_view value = trim(line.substr(colon + 1));
      if (name == "content-disposition") {
        if (lower(value).rfind("form-data", 0) != 0) return std::nullopt;
        auto n = header_param(value, "name");
        if (!n) return std::nullopt;
        part.name = *n;
        part.filename = header_param(value, "filename").value_or("");
        has_disposition = true;
      } else if (name == "content-type") {
        // Other headers are ignored. A second Content-Disposition replaces the name and filename
        // from the first.
        part.content_type = std::string(value);
      }
    }
    if (!has_disposition) return std::nullopt;
    pos = header_end + 4;
    // The CRLF before the next delimiter belongs to the delimiter, so it is not part of the data.
    // For "x\r\n--b", the data is "x".
    auto end = body.find(next_delim, pos);
    if (end == std::string_view::npos) return std::nullopt;
    part.data = body.substr(pos, end - pos);
    parts.push_back(std::move(part));
    // Moving past the delimiter leaves pos at either "--" or the CRLF that the next loop pass
    // checks.
    pos = end + next_delim.size();
  }
}

}  // namespace lexora::http
