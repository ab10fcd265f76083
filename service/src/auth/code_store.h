#pragma once
// Six-digit e-mail sign-in codes. A code is valid for a fixed time, once, and dies after a few
// wrong guesses so that the million codes cannot be tried one by one.

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace lexora::auth {

class CodeStore {
 public:
  static constexpr std::int64_t kDefaultTtlSeconds = 600;
  static constexpr int kMaxWrongAttempts = 10;

  explicit CodeStore(std::int64_t ttl_seconds = kDefaultTtlSeconds) : ttl_(ttl_seconds) {}

  // Makes a fresh code for the address (replacing an earlier one) and returns it.
  std::string issue(std::string_view email, std::int64_t now_s);
  // true when code is the address's live code; the code is then used up.
  bool redeem(std::string_view email, std::string_view code, std::int64_t now_s);

  static std::string normalize_email(std::string_view email);

 private:
  struct Entry {
    std::string code;
    std::int64_t expires = 0;
    int wrong = 0;
  };
  std::int64_t ttl_;
  std::mutex mu_;
  std::map<std::string, Entry> codes_;
};

}  // namespace lexora::auth
