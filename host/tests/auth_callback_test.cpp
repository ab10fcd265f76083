/*
 * Checks the login-callback handling: handle_request_line maps an HTTP request line to a full
 * reply text, an optional event with a name and a JSON payload, and whether to show the window.
 * Query values go through query_of, parse_query and decode_value, which percent-decodes and then
 * replaces invalid UTF-8 with U+FFFD. events_from_deep_link reads the same route from a JSON array
 * of links.
 */
#include <gtest/gtest.h>

#include "callback.h"

using namespace lexora::auth;

namespace {

// Expected reply for a page: status line, a CORS header allowing any origin, an HTML content type,
// the page's length in bytes, a blank line, then the page.
std::string page_reply(std::string_view status, std::string_view page) {
  return std::string(status) + "\r\nAccess-Control-Allow-Origin: *\r\nContent-Type: text/html; charset=utf-8\r\n" +
         "Content-Length: " + std::to_string(page.size()) + "\r\n\r\n" + std::string(page);
}
// The reply for anything off the callback route: no body and no other headers.
const std::string k404 = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

}  // namespace

TEST(AuthCallback, PagesAreTheExactTexts) {
  EXPECT_EQ(kSuccessPage,
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Lexora</title>\n"
            "<style>body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;font-family:system-ui;background:#f9fafb}\n"
            ".c{text-align:center}.ok{color:#16a34a;font-size:1.25rem;margin-bottom:8px}\n"
            ".hint{color:#9ca3af;font-size:0.875rem}</style></head>\n"
            "<body><div class=\"c\"><p class=\"ok\">✓ 登录成功</p>\n"
            "<p class=\"hint\">请返回 Lexora 桌面应用，此页面可以关闭</p></div></body></html>");
  EXPECT_EQ(kFailurePage,
            "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Lexora</title>\n"
            "<style>body{display:flex;justify-content:center;align-items:center;height:100vh;margin:0;font-family:system-ui;background:#f9fafb}\n"
            ".c{text-align:center}.err{color:#dc2626;font-size:1.25rem}</style></head>\n"
            "<body><div class=\"c\"><p class=\"err\">登录失败，请重试</p></div></body></html>");
}

TEST(AuthCallback, RequestLineTable) {
  struct Case {
    std::string line;
    std::string reply;
    std::optional<std::string> event;  // name
    nlohmann::json payload;
    bool show;
  };
  const auto ok = page_reply("HTTP/1.1 200 OK", kSuccessPage);
  const auto fail = page_reply("HTTP/1.1 200 OK", kFailurePage);
  const auto bad = page_reply("HTTP/1.1 400 Bad Request", kFailurePage);
  // A non-empty user wins: success page, an "auth-callback" event with the decoded user, window
  // shown; otherwise a non-empty error gives the failure page with 200 and "auth-error"; otherwise
  // 400. The last duplicate key counts, the path matches as a prefix, the query runs from the
  // first '?' to the next, and lower-case get, POST, a tab after GET and other paths all get the
  // 404.
  const std::vector<Case> cases = {
      {"GET /auth-callback?user=%7B%22id%22%3A1%7D HTTP/1.1", ok, "auth-callback", {{"user", "{\"id\":1}"}}, true},
      {"GET /auth-callback?user=&error=access_denied HTTP/1.1", fail, "auth-error", {{"error", "access_denied"}}, false},
      {"GET /auth-callback HTTP/1.1", bad, std::nullopt, nullptr, false},
      {"GET /auth-callback?user=&error= HTTP/1.1", bad, std::nullopt, nullptr, false},
      {"GET /auth-callback?user=1&user=2 HTTP/1.1", ok, "auth-callback", {{"user", "2"}}, true},
      {"GET /auth-callback?user=1&user= HTTP/1.1", bad, std::nullopt, nullptr, false},
      {"GET /auth-callback?error=x&user=u HTTP/1.1", ok, "auth-callback", {{"user", "u"}}, true},
      {"GET /auth-callbackX?user=u HTTP/1.1", ok, "auth-callback", {{"user", "u"}}, true},
      {"GET /auth-callback?a?user=u HTTP/1.1", bad, std::nullopt, nullptr, false},
      {"GET /auth-callback?user=u?x=1 HTTP/1.1", ok, "auth-callback", {{"user", "u"}}, true},
      {"GET /auth-callback?user HTTP/1.1", bad, std::nullopt, nullptr, false},
      {"GET\t/auth-callback?user=t HTTP/1.1", k404, std::nullopt, nullptr, false},
      {"GET /auth-callback\u3000?user=x", bad, std::nullopt, nullptr, false},  // ideographic space splits
      {"GET /auth-callback?user=a+b%E4%BD%A0 HTTP/1.1", ok, "auth-callback", {{"user", "a b\u4f60"}}, true},
      {"GET /favicon.ico HTTP/1.1", k404, std::nullopt, nullptr, false},
      {"POST /auth-callback HTTP/1.1", k404, std::nullopt, nullptr, false},
      {"get /auth-callback?user=u HTTP/1.1", k404, std::nullopt, nullptr, false},
      {"", k404, std::nullopt, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto out = handle_request_line(c.line);
    EXPECT_EQ(out.reply, c.reply);
    // Checked before the event is read, so a missing event stops the test instead of dereferencing
    // an empty optional.
    ASSERT_EQ(out.event.has_value(), c.event.has_value());
    if (c.event) {
      EXPECT_EQ(out.event->name, *c.event);
      EXPECT_EQ(out.event->payload, c.payload);
    }
    EXPECT_EQ(out.show_window, c.show);
  }
}

TEST(AuthCallback, ValueDecoding) {
  // '+' becomes a space and %XX reads up to two following characters as hex in either case; a
  // partial escape keeps the hex it has, one with a non-hex character is dropped with what it
  // took, and the bytes are then read as UTF-8 with U+FFFD for each maximal invalid subpart.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a+b", "a b"},
      {"%E4%BD%A0", "\u4f60"},
      {"%7b%7D", "{}"},
      {"%", ""},
      {"%4", "\x04"},
      {"x%zzy", "xy"},        // bad escape dropped with the two characters it took
      {"%+4", "\x04"},        // sign accepted (then only one digit was taken)
      {"%+", ""},
      {"%C3", "\uFFFD"},      // truncated sequence
      {"%FF%41", "\uFFFDA"},
      {"%E4%BD", "\uFFFD"},   // one replacement for the maximal bad subpart
      {"%ED%A0%80", "\uFFFD\uFFFD\uFFFD"},  // encoded surrogate
      {"100%", "100"},
      {"\u4f60%41", "\u4f60A"},
      {"%\u4f60\u4f60z", "z"},  // characters, not bytes, are taken
      {"%2B", "+"},
  };
  for (const auto& [raw, want] : cases) {
    SCOPED_TRACE(raw);
    EXPECT_EQ(decode_value(raw), want);
  }
}

TEST(AuthCallback, QueryParsing) {
  // Pieces split on '&'; the key ends at the first '=', so "c=%41=" keeps "A=" as its value, a
  // piece without '=' gets an empty value, and later keys overwrite earlier ones, leaving a as 2.
  auto p = parse_query("a=1&b&=x&&c=%41=&a=2");
  EXPECT_EQ(p.at("a"), "2");
  EXPECT_EQ(p.at("b"), "");
  EXPECT_EQ(p.at(""), "");  // the last empty key wins: the empty piece after "=x"
  EXPECT_EQ(p.at("c"), "A=");
  // The query runs from the first '?' to the next one; with no '?' it is empty.
  EXPECT_EQ(query_of("/x?a=1?b=2"), "a=1");
  EXPECT_EQ(query_of("/x"), "");
  // "\r\n" goes entirely, while "\n\r" loses only the final carriage return.
  EXPECT_EQ(trim_line_end("GET /\r\n"), "GET /");
  EXPECT_EQ(trim_line_end("GET /\n\r"), "GET /\n");
}

TEST(AuthCallback, DeepLinkRoute) {
  using nlohmann::json;
  // Only auth-callback links carrying a user yield events; the other route and the error-only link
  // give nothing.
  auto ev = events_from_deep_link(json::array({"lexora-desktop://auth-callback?user=%7B%7D",
                                               "lexora-desktop://other?user=x",
                                               "lexora-desktop://auth-callback?error=denied",
                                               "lexora-desktop://auth-callback?user=b"}));
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].name, "auth-callback");
  EXPECT_EQ(ev[0].payload, json({{"user", "{}"}}));
  EXPECT_EQ(ev[1].payload, json({{"user", "b"}}));
  // Anything but an array of strings yields no events: an object, a bare string, or an array
  // holding a number even beside a valid link.
  EXPECT_TRUE(events_from_deep_link(json::object({{"user", "x"}})).empty());
  EXPECT_TRUE(events_from_deep_link(json::array({1, "lexora-desktop://auth-callback?user=x"})).empty());
  EXPECT_TRUE(events_from_deep_link(json("lexora-desktop://auth-callback?user=x")).empty());
}

TEST(AuthCallback, Utf8Validation) {
  // Checked byte by byte: 0xFF, an overlong two-byte NUL and a cut-off three-byte sequence are all
  // rejected.
  EXPECT_TRUE(is_valid_utf8("GET /\u4f60"));
  EXPECT_FALSE(is_valid_utf8("GET /\xff"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));  // overlong
  EXPECT_FALSE(is_valid_utf8("\xE4\xBD"));
}
