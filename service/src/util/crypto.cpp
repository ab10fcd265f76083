/*
 * Hashing, randomness and clock helpers over OpenSSL's EVP and RAND calls. Digests of strings go
 * through a single EVP_Digest call, while files stream through a digest context. Every random
 * value comes from RAND_bytes, and all output is lower-case hex from one shared encoder. A failing
 * OpenSSL call throws std::runtime_error, while an unreadable file gives nullopt.
 */
#include "util/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <chrono>
#include <fstream>
#include <memory>
#include <vector>
#include <stdexcept>

namespace lexora::util {
namespace {

// Each byte becomes two hex digits, high nibble first, so 0xa7 gives "a7" and n bytes give 2n
// characters.
std::string to_hex(const unsigned char* p, std::size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

std::string digest_hex(const EVP_MD* md, std::string_view data) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
    throw std::runtime_error("digest failed");
  }
  return to_hex(out.data(), len);
}

void random_bytes(unsigned char* p, std::size_t n) {
  if (RAND_bytes(p, static_cast<int>(n)) != 1) throw std::runtime_error("no random bytes");
}

}  // namespace

std::string sha256_hex(std::string_view data) { return digest_hex(EVP_sha256(), data); }
std::string md5_hex(std::string_view data) { return digest_hex(EVP_md5(), data); }

std::optional<std::string> md5_file_hex(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) throw std::runtime_error("digest failed");
  std::vector<char> block(1 << 20);
  // The last short read makes the stream false, but gcount still feeds that partial block to the
  // digest before the loop ends.
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount()));
  }
  // Reaching end of file sets eof and fail, which are expected here; only bad() marks a read
  // error.
  if (in.bad()) return std::nullopt;
  std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1) throw std::runtime_error("digest failed");
  return to_hex(out.data(), len);
}

std::string random_hex(std::size_t n) {
  std::string bytes(n, '\0');
  random_bytes(reinterpret_cast<unsigned char*>(bytes.data()), n);
  return to_hex(reinterpret_cast<const unsigned char*>(bytes.data()), n);
}

std::string uuid4() {
  std::array<unsigned char, 16> b{};
  random_bytes(b.data(), b.size());
  // Setting byte 6's top nibble to 4 marks version 4; setting byte 8's top two bits to 10 marks
  // the RFC 4122 variant.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  std::string h = to_hex(b.data(), b.size());
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

std::uint32_t random_below(std::uint32_t bound) {
  if (bound == 0) return 0;
  // Values at or above the largest multiple of bound are drawn again so every remainder is equally
  // likely: for bound 10, limit is 4294967290 and the six values from there up are redrawn.
  std::uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  std::uint32_t v = 0;
  do {
    random_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  } while (v >= limit);
  return v % bound;
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}
std::int64_t now_s() { return now_ms() / 1000; }

}  // namespace lexora::util
