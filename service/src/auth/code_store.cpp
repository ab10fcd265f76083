/*
 * Keeps one pending sign-in code per normalized e-mail address in a map guarded by mu_. issue
 * stores a fresh code with its expiry and sweeps out expired entries, and redeem checks the code
 * and consumes it.
 */
#include "auth/code_store.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "util/crypto.h"

namespace lexora::auth {

std::string CodeStore::normalize_email(std::string_view email) {
  std::string out;
  for (char c : email) {
    if (!std::isspace(static_cast<unsigned char>(c))) out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

std::string CodeStore::issue(std::string_view email, std::int64_t now_s) {
  char buf[8];
  // %06u zero-pads, so a value of 4217 becomes "004217". buf holds the six digits plus the
  // terminator.
  std::snprintf(buf, sizeof buf, "%06u", util::random_below(1000000));
  std::lock_guard lock(mu_);
  // Drop expired entries so the map stays small.
  std::erase_if(codes_, [now_s](const auto& kv) { return kv.second.expires <= now_s; });
  // Assigning over an existing key resets the code, the expiry and the wrong count, so an earlier
  // code for the address stops working.
  codes_[normalize_email(email)] = Entry{buf, now_s + ttl_, 0};
  return buf;
}

bool CodeStore::redeem(std::string_view email, std::string_view code, std::int64_t now_s) {
  std::lock_guard lock(mu_);
  auto it = codes_.find(normalize_email(email));
  if (it == codes_.end()) return false;
  // An expiry equal to now already counts as expired, the same test the sweep in issue uses.
  if (it->second.expires <= now_s) {
    codes_.erase(it);
    return false;
  }
  if (it->second.code != code) {
    // With wrong at 9, this guess raises it to 10, reaching kMaxWrongAttempts, and the entry is
    // erased. After that even the right code fails.
    if (++it->second.wrong >= kMaxWrongAttempts) codes_.erase(it);
    return false;
  }
  codes_.erase(it);
  return true;
}

}  // namespace lexora::auth
