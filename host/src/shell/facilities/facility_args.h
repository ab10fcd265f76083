// Reading a page command's arguments: a missing or mistyped one throws std::invalid_argument,
// whose text becomes the page's rejection.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::arg {

using json = nlohmann::json;

// Absent and null count the same. Arguments that are not an object hold no names at all, so every
// reader below then reports its argument as missing.
inline bool has(const json& args, const char* name) {
  return args.is_object() && args.contains(name) && !args[name].is_null();
}

// Only a JSON string passes; a number or list under the name is refused with the same message as
// an absent argument.
inline std::string text(const json& args, const char* name) {
  if (!has(args, name) || !args[name].is_string()) {
    throw std::invalid_argument(std::string("missing text argument \"") + name + "\"");
  }
  return args[name].get<std::string>();
}

// Accepts integers only, signed or unsigned as the JSON holds them; 3.0 is a float and is refused.
inline std::int64_t integer(const json& args, const char* name) {
  if (!has(args, name) || !args[name].is_number_integer()) {
    throw std::invalid_argument(std::string("missing integer argument \"") + name + "\"");
  }
  return args[name].get<std::int64_t>();
}

inline bool boolean(const json& args, const char* name) {
  if (!has(args, name) || !args[name].is_boolean()) {
    throw std::invalid_argument(std::string("missing argument \"") + name + "\" (true or false)");
  }
  return args[name].get<bool>();
}

// An optional argument: absent or null gives nothing, a value of another type is refused.
inline std::optional<std::string> optional_text(const json& args, const char* name) {
  if (!has(args, name)) return std::nullopt;
  return text(args, name);
}
inline std::optional<bool> optional_boolean(const json& args, const char* name) {
  if (!has(args, name)) return std::nullopt;
  return boolean(args, name);
}

// One element that is not a string refuses the whole list; an empty list gives an empty vector.
inline std::vector<std::string> texts(const json& args, const char* name) {
  if (!has(args, name) || !args[name].is_array()) {
    throw std::invalid_argument(std::string("missing list argument \"") + name + "\"");
  }
  std::vector<std::string> out;
  for (const auto& v : args[name]) {
    if (!v.is_string()) throw std::invalid_argument(std::string("\"") + name + "\" holds a value that is not text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Bytes given as a list of numbers 0..255 (what a page's Array.from(bytes) sends).
inline std::string bytes(const json& args, const char* name, std::size_t max) {
  // The length is checked against max before any element is read, so an oversized list is refused
  // without walking it.
  if (!has(args, name) || !args[name].is_array()) {
    throw std::invalid_argument(std::string("missing byte list argument \"") + name + "\"");
  }
  const auto& a = args[name];
  if (a.size() > max) throw std::invalid_argument(std::string("\"") + name + "\" is too large");
  std::string out;
  out.reserve(a.size());
  for (const auto& v : a) {
    // A negative number is not unsigned and 256 is over the bound, so both are refused; [137, 80]
    // gives two characters with those values.
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > 255) {
      throw std::invalid_argument(std::string("\"") + name + "\" holds a value that is not a byte");
    }
    out += static_cast<char>(v.get<std::uint64_t>());
  }
  return out;
}

}  // namespace lexora::arg
