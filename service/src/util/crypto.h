#pragma once
// Small crypto and time helpers over OpenSSL.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lexora::util {

std::string sha256_hex(std::string_view data);
std::string md5_hex(std::string_view data);
// MD5 of a file read in 1 MiB blocks (never whole); nullopt when it cannot be read.
std::optional<std::string> md5_file_hex(const std::filesystem::path& file);
// n random bytes from the system generator, as 2n lower-case hex digits.
std::string random_hex(std::size_t n);
// A random version-4 UUID in lower case with hyphens.
std::string uuid4();
// Uniform random integer in [0, bound).
std::uint32_t random_below(std::uint32_t bound);

std::int64_t now_ms();
std::int64_t now_s();

}  // namespace lexora::util
