#pragma once
// Percent-encoding and query strings of request targets.

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::http {

// Decodes %XX escapes (and "+" as a blank when plus_is_space). nullopt for a broken escape.
std::optional<std::string> percent_decode(std::string_view in, bool plus_is_space);
// Encodes everything except unreserved characters (A-Z a-z 0-9 - _ . ~), like encodeURIComponent
// but also escaping ! ' ( ) *.
std::string percent_encode(std::string_view in);

struct Target {
  std::string path;                          // decoded path
  std::map<std::string, std::string> query;  // decoded; the last of repeated keys wins
};

// Splits a request target ("/a/b?x=1&y=2"). nullopt when the path or a query value has a
// broken escape or the path holds a NUL.
std::optional<Target> parse_target(std::string_view target);

}  // namespace lexora::http
