#pragma once
// multipart/form-data bodies (RFC 7578) as browsers and form encoders send them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::http {

struct FormPart {
  std::string name;
  std::string filename;  // empty for plain fields
  std::string content_type;
  std::string_view data;  // within the body that was parsed
};

// The boundary parameter of a multipart Content-Type; nullopt when it is not multipart/form-data
// or has no boundary.
std::optional<std::string> multipart_boundary(std::string_view content_type);

// Splits the body. nullopt when the body does not follow the boundary structure.
std::optional<std::vector<FormPart>> parse_multipart(std::string_view body, std::string_view boundary);

}  // namespace lexora::http
