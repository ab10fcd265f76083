// minisign public keys and signatures: parsing and verification (libsodium).
//
// A signature covers the file (Ed25519 over its BLAKE2b-512 hash: "ED" signatures), and a
// second, global signature covers the file signature together with the trusted comment, so
// the comment is as trustworthy as the file. Legacy "Ed" signatures (over the bytes
// themselves) are refused: checking one means holding the whole package in memory.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lexora::updater {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The public key as a setting: the Base64 text of a whole minisign key file (two lines:
// comment, key line), or the key line alone. Throws UpdateError.
MinisignKey parse_public_key(std::string_view text);

// A signature file's text, or the Base64 of it (the manifest form). Throws UpdateError.
MinisignSignature parse_signature(std::string_view text);

// The key id as minisign prints it (16 upper-case hex digits).
std::string key_id_hex(const std::array<std::uint8_t, 8>& id);

// Checks the key id and the global signature over the file signature and the trusted
// comment; needs no file. Throws UpdateError.
void verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig);

// Incremental check of the file itself: feed every byte, then finish() (throws UpdateError).
class MinisignFileVerifier {
 public:
  MinisignFileVerifier(const MinisignKey& key, const MinisignSignature& sig);
  ~MinisignFileVerifier();
  MinisignFileVerifier(const MinisignFileVerifier&) = delete;
  MinisignFileVerifier& operator=(const MinisignFileVerifier&) = delete;

  void update(const std::uint8_t* data, std::size_t size);
  void finish();

 private:
  const MinisignKey& key_;
  const MinisignSignature& sig_;
  struct State;
  std::unique_ptr<State> state_;
};

// True when one of the trusted comment's tab- or space-separated fields is exactly `key`, a
// colon and `value` (e.g. "platform:linux-x86_64").
bool trusted_comment_names(std::string_view comment, std::string_view key, std::string_view value);
inline bool trusted_comment_names_version(std::string_view comment, std::string_view version) {
  return trusted_comment_names(comment, "version", version);
}

}  // namespace lexora::updater
