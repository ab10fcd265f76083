/*
 * Parses minisign public keys and signatures and checks them with libsodium's Ed25519 and BLAKE2b.
 * Key and signature text is trimmed, split into lines and Base64-decoded into fixed-size fields.
 * verify_trusted_comment checks the global signature over the trusted comment.
 * MinisignFileVerifier hashes a package piece by piece so that its signature can be checked over
 * the digest after the last update. Only the prehashed signature form is accepted.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

#include "updater/update_error.h"

namespace lexora::updater {
namespace {

constexpr std::size_t kMaxText = 4096;  // far beyond any real key or signature file

void init_sodium() {
  if (sodium_init() < 0) throw UpdateError("libsodium failed to initialise");
}

// The output buffer is max bytes long, so a longer decoding fails, and end must reach the end of
// the input, so trailing characters, whitespace included, are refused.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text, std::size_t max) {
  std::vector<std::uint8_t> out(max);
  std::size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// Splits on \n and drops a trailing \r; a final newline adds no empty line, and empty text gives
// no lines at all.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const auto at = text.find('\n');
    auto line = text.substr(0, at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

// A bare key decodes to 42 bytes: the two algorithm bytes Ed, an 8-byte key id and the 32-byte
// Ed25519 public key.
MinisignKey key_from_line(std::string_view line) {
  const auto bytes = base64(trim(line), 64);
  if (!bytes || bytes->size() != 42) throw UpdateError("update public key is not a minisign public key");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') {
    throw UpdateError("update public key is not an Ed25519 minisign key");
  }
  MinisignKey key;
  std::copy_n(bytes->begin() + 2, 8, key.key_id.begin());
  std::copy_n(bytes->begin() + 10, 32, key.key.begin());
  return key;
}

}  // namespace

std::string key_id_hex(const std::array<std::uint8_t, 8>& id) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The last byte is printed first, so a stored id 01 02 03 04 05 06 07 08 prints as
  // 0807060504030201.
  for (auto it = id.rbegin(); it != id.rend(); ++it) {  // stored little-endian
    out.push_back(kHex[*it >> 4]);
    out.push_back(kHex[*it & 15]);
  }
  return out;
}

MinisignKey parse_public_key(std::string_view text) {
  init_sodium();
  text = trim(text);
  if (text.empty() || text.size() > kMaxText) throw UpdateError("update public key is missing or too long");
  // The whole key file, Base64-encoded: comment line, then the key line.
  if (auto file = base64(text, kMaxText); file && file->size() > 42) {
    const std::string_view content(reinterpret_cast<const char*>(file->data()), file->size());
    const auto parts = lines(content);
    if (parts.size() != 2 || !parts[0].starts_with("untrusted comment:")) {
      throw UpdateError("update public key is not a minisign key file");
    }
    return key_from_line(parts[1]);
  }
  return key_from_line(text);
}

MinisignSignature parse_signature(std::string_view text) {
  init_sodium();
  std::string decoded;
  text = trim(text);
  if (text.size() > kMaxText) throw UpdateError("signature is too long");
  // Raw signature text starts with its untrusted comment; anything else must be the Base64 of that
  // text.
  if (!text.starts_with("untrusted comment:")) {
    const auto bytes = base64(text, kMaxText);
    if (!bytes) throw UpdateError("signature is neither a minisign signature nor its Base64");
    decoded.assign(bytes->begin(), bytes->end());
    text = decoded;
  }
  const auto parts = lines(text);
  // Accepts four lines, or five when the fifth is blank.
  if (parts.size() < 4 || (parts.size() > 4 && !trim(parts[4]).empty()) || parts.size() > 5) {
    throw UpdateError("signature is not a minisign signature (expected four lines)");
  }
  if (!parts[0].starts_with("untrusted comment:")) {
    throw UpdateError("signature is not a minisign signature (no untrusted comment)");
  }
  MinisignSignature sig;
  const auto sig_bytes = base64(trim(parts[1]), 128);
  // 74 bytes: two algorithm bytes, the 8-byte key id and the 64-byte signature. Ed marks a
  // signature over the raw file and ED one over its BLAKE2b-512 hash, which is the form finish()
  // checks.
  if (!sig_bytes || sig_bytes->size() != 74) throw UpdateError("signature line is malformed");
  if ((*sig_bytes)[0] == 'E' && (*sig_bytes)[1] == 'd') {
    throw UpdateError(
        "legacy (unhashed) minisign signatures are not accepted; sign with a current minisign");
  }
  if ((*sig_bytes)[0] != 'E' || (*sig_bytes)[1] != 'D')
    throw UpdateError("signature algorithm is not supported");
  std::copy_n(sig_bytes->begin() + 2, 8, sig.key_id.begin());
  std::copy_n(sig_bytes->begin() + 10, 64, sig.signature.begin());

  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!parts[2].starts_with(kTrusted)) throw UpdateError("signature has no trusted comment");
  sig.trusted_comment = std::string(parts[2].substr(kTrusted.size()));
  const auto global = base64(trim(parts[3]), 128);
  if (!global || global->size() != 64) throw UpdateError("global signature is malformed");
  std::copy_n(global->begin(), 64, sig.global_signature.begin());
  return sig;
}

void verify_trusted_comment(const MinisignKey& key, const MinisignSignature& sig) {
  init_sodium();
  if (sig.key_id != key.key_id) {
    throw UpdateError("signature key id " + key_id_hex(sig.key_id) + " does not match the update key " +
                      key_id_hex(key.key_id));
  }
  // The global signature covers the file signature followed by the trusted comment text, so the
  // comment cannot be changed without the key.
  std::vector<std::uint8_t> signed_text(sig.signature.begin(), sig.signature.end());
  signed_text.insert(signed_text.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_text.data(), signed_text.size(),
                                  key.key.data()) != 0) {
    throw UpdateError("trusted comment signature verification failed");
  }
}

struct MinisignFileVerifier::State {
  crypto_generichash_state hash;
};

MinisignFileVerifier::MinisignFileVerifier(const MinisignKey& key, const MinisignSignature& sig)
    : key_(key), sig_(sig), state_(std::make_unique<State>()) {
  init_sodium();
  if (sig.key_id != key.key_id) {
    throw UpdateError("signature key id " + key_id_hex(sig.key_id) + " does not match the update key " +
                      key_id_hex(key.key_id));
  }
  // Keyless BLAKE2b with the 64-byte maximum output, the hash that ED signatures are made over.
  crypto_generichash_init(&state_->hash, nullptr, 0, crypto_generichash_BYTES_MAX);
}

MinisignFileVerifier::~MinisignFileVerifier() = default;

void MinisignFileVerifier::update(const std::uint8_t* data, std::size_t size) {
  crypto_generichash_update(&state_->hash, data, size);
}

// Call after the last update; the signature is checked over the 64-byte digest, not over the
// package bytes.
void MinisignFileVerifier::finish() {
  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state_->hash, digest.data(), digest.size());
  if (crypto_sign_verify_detached(sig_.signature.data(), digest.data(), digest.size(),
                                  key_.key.data()) != 0)
    throw UpdateError("signature verification failed: the package does not match its signature");
}

// Looks for a whitespace-separated field that is exactly key:value. For the comment timestamp:1
// file:app.tar, key file and value app.tar, the field file:app.tar is 4+1+7 = 12 long and matches,
// while file:app.tar.old does not. An empty value never matches.
bool trusted_comment_names(std::string_view comment, std::string_view key, std::string_view value) {
  if (value.empty()) return false;
  std::size_t at = 0;
  while (at <= comment.size()) {
    const auto end = comment.find_first_of(" \t", at);
    const auto field = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (field.size() == key.size() + 1 + value.size() && field.starts_with(key) &&
        field[key.size()] == ':' && field.substr(key.size() + 1) == value) {
      return true;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return false;
}

}  // namespace lexora::updater
