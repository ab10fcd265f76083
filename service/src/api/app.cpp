/*
 * Implements the service's request dispatch, sign-in and token handling. The constructor fills
 * routes_, creates the data directories and starts two worker threads that run jobs queued by post
 * until the destructor stops them. handle answers CORS preflights and a few fixed pages by path,
 * then looks the request up in routes_. It checks the caller with identify where the route asks,
 * parses the JSON body where asked, calls the handler and turns thrown errors into error
 * responses. Sign-in uses emailed codes in codes_ or one-time provider tokens in provider_tokens_.
 * Both end in issue_token, which stores only a hash of the new token.
 */
#include "api/app.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <algorithm>

#include "db/records.h"
#include "util/crypto.h"

namespace lexora::api {
namespace {

// Accepts only a whole decimal number: "42" and "-3" pass, while "", "42a", " 42" and "+42" fail.
bool parse_int(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && p == text.data() + text.size();
}

// Pages may call from these origins: the embedded client, and pages served from loopback
// (the stand-in's own pages, the development server, browser tests on any local port).
bool allowed_origin(std::string_view origin) {
  if (origin == "lexora://localhost") return true;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (origin.substr(0, scheme.size()) != scheme) continue;
    std::string_view rest = origin.substr(scheme.size());
    for (std::string_view host : {"127.0.0.1", "localhost", "[::1]"}) {
      if (rest.substr(0, host.size()) != host) continue;
      std::string_view port = rest.substr(host.size());
      if (port.empty()) return true;
      if (port.front() != ':' || port.size() < 2 || port.size() > 6) return false;
      return std::all_of(port.begin() + 1, port.end(), [](char c) { return c >= '0' && c <= '9'; });
    }
  }
  return false;
}

// The request headers that a preflight from an allowed origin may declare.
const char* kCorsHeaders =
    "Content-Type, Authorization, X-Uid, X-Token, X-Trace-Id, X-Device, X-Device-Language, X-TimeZone, "
    "X-Version-Name, X-Version-Code, Accept";

bool ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The address form the sign-in page accepts: local part of letters, digits and _ ' + - . (not
// starting with a dot, ending in a letter, digit, _, + or -), then dot-ended domain labels and a
// top-level name of two or more letters; never two dots in a row.
bool valid_email(std::string_view email) {
  // The ".." check covers the whole address, so neither the local part nor the domain can hold a
  // double dot.
  if (email.size() > 254 || email.find("..") != std::string_view::npos) return false;
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  auto local_char = [](char c) { return ascii_alnum(c) || c == '_' || c == '\'' || c == '+' || c == '-' || c == '.'; };
  if (!std::all_of(local.begin(), local.end(), local_char) || local.front() == '.' || local.back() == '.' ||
      local.back() == '\'') {
    return false;
  }
  auto dot = domain.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view tld = domain.substr(dot + 1);
  if (tld.size() < 2 || !std::all_of(tld.begin(), tld.end(), [](char c) { return ascii_alnum(c) && !(c >= '0' && c <= '9'); })) {
    return false;
  }
  std::string_view labels = domain.substr(0, dot + 1);
  // labels keeps its trailing dot, so each label ends at a dot and the loop ends after the last
  // one. Each label must start with a letter or digit and hold only those and hyphens.
  while (!labels.empty()) {
    auto end = labels.find('.');
    std::string_view label = labels.substr(0, end);
    if (label.empty() || !ascii_alnum(label.front()) ||
        !std::all_of(label.begin(), label.end(), [](char c) { return ascii_alnum(c) || c == '-'; })) {
      return false;
    }
    labels.remove_prefix(end + 1);
  }
  return true;
}

}  // namespace

App::App(Options options, db::Database& db) : opt_(std::move(options)), db_(db), codes_(opt_.code_ttl_seconds) {
  // Each entry gives the method, the path, whether identify must succeed, whether the body is
  // parsed as JSON first, and the handler. One path may appear with several methods, and two paths
  // share speaker_list.
  routes_ = {
      {"POST", "/lexoracenter/account/loginwithemail", false, true, &App::login_with_email},
      {"POST", "/lexoracenter/account/login", false, true, &App::login},
      {"POST", "/lexoracenter/account/name/set", false, true, &App::set_name},
      {"GET", "/v1/language_list/audio/speech_translate", false, false, &App::language_list},
      {"GET", "/enhance/asr/audio-time", true, false, &App::audio_time},
      {"GET", "/enhance/asr/list", true, false, &App::record_list},
      {"GET", "/enhance/asr/detail", true, false, &App::record_detail},
      {"POST", "/enhance/asr/update", true, true, &App::record_update},
      {"POST", "/enhance/asr/sentence", true, true, &App::record_sentences},
      {"POST", "/enhance/asr/delete", true, true, &App::record_delete},
      {"POST", "/enhance/asr/share", true, true, &App::record_share},
      {"POST", "/enhance/text/summary/task", true, true, &App::summary_task},
      {"GET", "/enhance/text/summary/result", true, false, &App::summary_result},
      {"POST", "/enhance/v1/chat/completions", true, false, &App::chat},
      {"POST", "/enhance/asr/speaker/bind", true, true, &App::speaker_bind},
      {"POST", "/enhance/asr/speaker/unbind", true, true, &App::speaker_unbind},
      {"POST", "/enhance/asr/speaker/delete", true, true, &App::speaker_delete},
      {"GET", "/enhance/asr/speaker/bind-list", true, false, &App::speaker_list},
      {"GET", "/enhance/asr/speaker/search", true, false, &App::speaker_list},
      {"POST", "/enhance/uploader/init", true, true, &App::upload_init},
      {"POST", "/enhance/uploader/url", true, true, &App::upload_url},
      {"POST", "/enhance/uploader/part", false, false, &App::upload_part},
      {"POST", "/enhance/uploader/complete", true, true, &App::upload_complete},
      {"POST", "/enhance/uploader/status", true, true, &App::upload_status},
      {"POST", "/enhance/uploader/abort", true, true, &App::upload_abort},
      {"POST", "/enhance/media/task", true, false, &App::media_submit},
      {"GET", "/enhance/media/task", true, false, &App::media_status},
      {"POST", "/signin/provider", false, true, &App::signin_provider},
  };
  std::filesystem::create_directories(opt_.data_dir / "uploads");
  std::filesystem::create_directories(opt_.data_dir / "updates");
  // With two workers, at most two background jobs run at the same time.
  for (int i = 0; i < 2; ++i) workers_.emplace_back([this] { worker_loop(); });
}

App::~App() {
  {
    std::lock_guard lock(jobs_mu_);
    // Set under jobs_mu_ so a worker cannot test its wait predicate and then miss the notify.
    // Workers return on stopping_ even with jobs still queued, and those jobs never run.
    stopping_ = true;
  }
  jobs_cv_.notify_all();
  for (auto& t : workers_) t.join();
}

void App::set_public_origin(std::string origin) {
  std::lock_guard lock(origin_mu_);
  opt_.public_origin = std::move(origin);
}

std::size_t App::body_limit(std::string_view path) {
  // 64 << 20 is 64 MiB for one part. The media task allows 1 MiB and every other path 4 MiB.
  if (path == "/enhance/uploader/part") return 64u << 20;  // one upload part
  if (path == "/enhance/media/task") return 1u << 20;
  return 4u << 20;  // JSON bodies, chat messages with a whole transcript
}

bool App::is_bulk(std::string_view path) {
  return path == "/enhance/uploader/part" || path == "/enhance/uploader/complete";
}

// log_mu_ keeps lines from different threads whole. The file is opened and closed on every call,
// and each line is also written to stderr.
void App::log(std::string_view line) {
  std::lock_guard lock(log_mu_);
  std::ofstream out(opt_.data_dir / "service.log", std::ios::app);
  out << util::now_s() << ' ' << line << '\n';
  std::cerr << line << '\n';
}

void App::post(std::function<void()> job) {
  {
    std::lock_guard lock(jobs_mu_);
    jobs_.push_back(std::move(job));
  }
  // Notified after the lock is released, so the woken worker can take it at once.
  jobs_cv_.notify_one();
}

void App::worker_loop() {
  while (true) {
    std::function<void()> job;
    {
      std::unique_lock lock(jobs_mu_);
      // stopping_ is tested before the queue, so shutdown does not wait for queued jobs.
      jobs_cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Exceptions are logged here because one escaping a std::thread would end the process.
    try {
      job();
    } catch (const std::exception& e) {
      log(std::string("background job failed: ") + e.what());
    }
  }
}

Response App::handle(const Request& req) {
  Response res;
  const std::string origin = req.header("origin");
  // Decided once. An allowed origin also gets its CORS headers on every error response below.
  const bool cors = !origin.empty() && allowed_origin(origin);
  try {
    if (req.method == "OPTIONS") {
      // A preflight from a missing or unlisted origin is refused with 403 and gets no CORS
      // headers.
      res.status = cors ? 204 : 403;
      res.content_type.clear();
      if (cors) {
        res.headers.emplace_back("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
        res.headers.emplace_back("Access-Control-Allow-Headers", kCorsHeaders);
        res.headers.emplace_back("Access-Control-Max-Age", "600");
      }
    } else if (req.method == "GET" && req.path == "/healthz") {
      // /healthz and the prefix pages below bypass routes_, so they get neither the auth check nor
      // JSON parsing.
      res = text("ok\n");
    } else if (req.method == "GET" && req.path == "/signin") {
      res = signin_page(req);
    } else if (req.method == "GET" && req.path.rfind("/share/", 0) == 0) {
      res = share_page(req);
    } else if (req.method == "GET" && req.path.rfind("/files/", 0) == 0) {
      res = upload_file(req);
    } else if ((req.method == "GET" || req.method == "HEAD") && req.path.rfind("/lexora_desktop/", 0) == 0) {
      res = update_file(req);
    } else {
      const Route* route = nullptr;
      bool path_known = false;
      // Scans every entry. A path match with another method marks the path as known, so the answer
      // is 405 rather than 404.
      for (const auto& r : routes_) {
        if (r.path != req.path) continue;
        path_known = true;
        if (r.method == req.method) route = &r;
      }
      if (route == nullptr) {
        res = path_known ? fail(codes::kBadRequest, "method not allowed", 405) : fail(codes::kNotFound, "not found", 404);
      } else {
        // uid stays 0 for routes without auth.
        Ctx ctx{req, 0, nullptr};
        std::optional<std::int64_t> uid;
        // identify runs only for routes that require it. Others, such as set_name, check the
        // caller themselves.
        if (route->auth) uid = identify(req);
        if (route->auth && !uid) {
          res = fail(codes::kUnauthorized, "not signed in or the sign-in has expired", 401);
        } else {
          if (uid) ctx.uid = *uid;
          bool parsed = true;
          if (route->json_body) {
            // Parsed without exceptions. A discarded result means invalid JSON, and the handler is
            // then skipped.
            ctx.body = json::parse(req.body, nullptr, false);
            if (ctx.body.is_discarded()) {
              parsed = false;
              res = fail(codes::kBadRequest, "the body is not valid JSON");
            }
          }
          if (parsed) res = (this->*(route->fn))(ctx);
        }
      }
    }
  } catch (const json::exception& e) {
    // JSON exceptions, such as get<std::string>() on a number, are answered as bad requests.
    res = fail(codes::kBadRequest, std::string("invalid field: ") + e.what());
  } catch (const std::exception& e) {
    log(std::string("request failed: ") + req.method + " " + req.path + ": " + e.what());
    // Other failures are logged with method and path and answered with a plain 500.
    res = fail(codes::kInternal, "internal error", 500);
  }
  if (cors) {
    // Echoes the exact origin, and Vary keeps cached responses for different origins apart.
    res.headers.emplace_back("Access-Control-Allow-Origin", origin);
    res.headers.emplace_back("Vary", "Origin");
  }
  return res;
}

std::optional<std::int64_t> App::identify(const Request& req) {
  std::string token = req.header("x-token");
  std::string uid_text = req.header("x-uid");
  std::string auth = req.header("authorization");
  // X-Token wins over Authorization. "Bearer " is 7 characters, so a size above 7 leaves a
  // non-empty token.
  if (token.empty() && auth.size() > 7 && (auth.rfind("Bearer ", 0) == 0 || auth.rfind("bearer ", 0) == 0)) {
    token = auth.substr(7);
  }
  if (token.empty()) return std::nullopt;
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT uid FROM tokens WHERE token_hash=?1");
  // Tokens are stored and looked up only as their SHA-256 hex, never as the raw value.
  s.bind(1, util::sha256_hex(token));
  if (!s.step()) return std::nullopt;
  std::int64_t uid = s.i64(0);
  std::int64_t claimed = 0;
  // X-Uid is optional. When sent, it must parse and equal the token's uid, or the caller is
  // treated as unknown.
  if (!uid_text.empty() && (!parse_int(uid_text, claimed) || claimed != uid)) return std::nullopt;
  return uid;
}

std::string App::issue_token(std::int64_t uid) {
  // The raw token goes only to the caller. The table gets its hash, the uid and the creation time
  // in seconds.
  std::string token = util::random_hex(32);
  db::Database::Tx tx(db_);
  auto s = tx.prepare("INSERT INTO tokens(token_hash, uid, created) VALUES(?1, ?2, ?3)");
  s.bind(1, util::sha256_hex(token)).bind(2, uid).bind(3, util::now_s());
  s.run();
  tx.commit();
  return token;
}

json App::user_json(std::int64_t uid, const std::string& token) {
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT email, provider, name, avatar, create_time FROM users WHERE uid=?1");
  s.bind(1, uid);
  // A missing user row yields JSON null.
  if (!s.step()) return nullptr;
  return json{{"uid", uid},          {"token", token},           {"name", s.str(2)},       {"avatar", s.str(3)},
              {"provider", s.str(1)}, {"createTime", s.i64(4)}, {"email", s.str(0)}};
}

std::optional<std::int64_t> App::find_or_create_user(const std::string& email, const std::string& provider,
                                                     const std::string& name) {
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT uid FROM users WHERE email=?1");
  s.bind(1, email);
  // An existing email keeps its stored provider and name. The arguments apply only when a new user
  // is created.
  if (s.step()) return s.i64(0);
  auto ins = tx.prepare("INSERT INTO users(email, provider, name, create_time) VALUES(?1, ?2, ?3, ?4)");
  ins.bind(1, email).bind(2, provider).bind(3, name).bind(4, util::now_s());
  ins.run();
  // Read before commit, from the same transaction that did the insert.
  std::int64_t uid = tx.last_insert_id();
  tx.commit();
  return uid;
}

Response App::login_with_email(Ctx& ctx) {
  // An invalid address is answered in the ok body with status 1, not as an HTTP error.
  std::string email = auth::CodeStore::normalize_email(ctx.body.value("email", std::string()));
  if (!valid_email(email)) return ok(json{{"status", 1}, {"msg", "invalid email address"}});
  std::string code = codes_.issue(email, util::now_s());
  // The code is written to the log, and also to stdout when print_codes is set.
  log("sign-in code for " + email + ": " + code);
  if (opt_.print_codes) std::cout << "sign-in code for " << email << ": " << code << std::endl;
  return ok(json{{"status", 0}, {"msg", "ok"}});
}

Response App::login(Ctx& ctx) {
  const auto& b = ctx.body;
  if (!b.is_object()) return fail(codes::kBadRequest, "the body must be an object");
  std::string provider = b.value("provider", std::string());
  std::string auth_code = b.value("authCode", std::string());
  std::string token = b.value("token", std::string());
  std::string full_name = b.value("fullName", std::string());
  // Provider sign-in: a one-time token issued by the stand-in web site's provider buttons.
  if (!token.empty() && (provider == "google.com" || provider == "apple.com")) {
    auto colon = token.find(':');
    std::string email = colon == std::string::npos ? "" : token.substr(0, colon);
    if (email.empty() || !provider_tokens_.redeem(email + "|" + provider, token.substr(colon + 1), util::now_s())) {
      return fail(codes::kWrongCode, "invalid or expired provider token");
    }
    std::string name = provider == "google.com" ? "Test Google User" : "Test Apple User";
    auto uid = find_or_create_user(email, provider, name);
    return ok(user_json(*uid, issue_token(*uid)));
  }
  // On the code path the address comes from fullName. A new user gets provider "lexora" unless one
  // is sent, and the local part becomes the name.
  std::string email = auth::CodeStore::normalize_email(full_name);
  if (auth_code.empty() || !valid_email(email)) return fail(codes::kBadRequest, "authCode and fullName are required");
  if (!codes_.redeem(email, auth_code, util::now_s())) return fail(codes::kWrongCode, "invalid or expired code");
  auto uid = find_or_create_user(email, provider.empty() ? "lexora" : provider, email.substr(0, email.find('@')));
  log("signed in uid " + std::to_string(*uid));
  return ok(user_json(*uid, issue_token(*uid)));
}

Response App::set_name(Ctx& ctx) {
  auto uid = identify(ctx.req);
  if (!uid && ctx.body.is_object()) {
    // The route has no auth flag, so the handler tries the headers first and then a uid and token
    // in the body. A numeric uid is dumped as text, so 42 becomes "42".
    std::string uid_text = ctx.body.contains("uid") ? (ctx.body["uid"].is_string() ? ctx.body["uid"].get<std::string>()
                                                                                    : ctx.body["uid"].dump())
                                                    : "";
    std::string token = ctx.body.value("token", std::string());
    std::int64_t n = 0;
    // The uid is used only if authenticate accepts the pair and the text parses as an integer.
    if (db::authenticate(db_, uid_text, token) && parse_int(uid_text, n)) uid = n;
  }
  if (!uid) return fail(codes::kUnauthorized, "not signed in", 401);
  std::string name = ctx.body.value("name", std::string());
  // Both bounds count bytes, not characters.
  if (name.empty() || name.size() > 128) return fail(codes::kBadRequest, "the name must hold 1 to 128 bytes");
  db::Database::Tx tx(db_);
  auto s = tx.prepare("UPDATE users SET name=?1 WHERE uid=?2");
  s.bind(1, name).bind(2, *uid);
  s.run();
  tx.commit();
  return ok(nullptr);
}

Response App::audio_time(Ctx& ctx) {
  db::Database::Tx tx(db_);
  auto s = tx.prepare("SELECT used_time FROM users WHERE uid=?1");
  s.bind(1, ctx.uid);
  // A user with no row reads as 0 used time.
  return ok(json{{"used_time", s.step() ? s.i64(0) : 0}});
}

Response App::signin_provider(Ctx& ctx) {
  std::string provider = ctx.body.value("provider", std::string());
  std::string email;
  // Only these two providers map to fixed test addresses; anything else is rejected.
  if (provider == "google") email = "test.google.user@lexora.local";
  if (provider == "apple") email = "test.apple.user@lexora.local";
  if (email.empty()) return fail(codes::kBadRequest, "provider must be google or apple");
  std::string full = provider == "google" ? "google.com" : "apple.com";
  // The one-time secret is keyed by email|google.com or email|apple.com, the same key login
  // rebuilds when redeeming it.
  std::string secret = provider_tokens_.issue(email + "|" + full, util::now_s());
  return ok(json{{"token", email + ":" + secret}, {"provider", full}, {"email", email}});
}

}  // namespace lexora::api
