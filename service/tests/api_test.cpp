// lexora-service end to end over loopback: the real server (HTTP and WebSocket), the real
// database in a temporary folder, the real recogniser on speech made with espeak-ng.

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "api/app.h"
#include "db/database.h"
#include "db/records.h"
#include "http/server.h"
#include "http/url.h"
#include "http_client.h"
#include "lexora/dev_secrets.h"
#include "speech/speech_session.h"
#include "speech_bridge.h"
#include "util/crypto.h"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace lexora;
using test::Headers;
using test::Reply;

namespace {

// One service for the whole file, like the one a person runs.
struct Service {
  // The folder name carries 12 random hex digits, so separate runs never share a database or log.
  // The order of steps matters. The database exists before App. The speech parts are wired into
  // App before the server starts. The public origin is set only after the port is known, because
  // share, part and file URLs are built from it.
  Service() : dir(fs::temp_directory_path() / ("lexora-api-" + util::random_hex(6))) {
    fs::create_directories(dir);
    db = std::make_unique<db::Database>(dir / "lexora.db");
    api::Options o;
    o.data_dir = dir;
    app = std::make_unique<api::App>(o, *db);
    auto parts = make_speech_parts(*db, SpeechSetup{});
    app->set_recognizer(parts.recognize_file);
    app->set_translator(parts.translate);
    app->set_live_speech_languages(parts.live_languages);
    // Port 0 lets the operating system pick a free port; server->port() reports the one actually
    // bound.
    server = std::make_unique<http::Server>(ioc, "127.0.0.1", 0, *app, parts.sessions);
    port = server->port();
    app->set_public_origin("http://127.0.0.1:" + std::to_string(port));
    server->start();
    // Two threads run the same io_context, so handlers may run at once. The test that holds the
    // database while parts upload relies on this count being small enough to fill.
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
  }
  // Teardown runs in reverse. The server stops and the io_context stops before the threads are
  // joined. Server, app and database are then released, in that order, before the folder and
  // everything in it are removed.
  ~Service() {
    server->stop();
    ioc.stop();
    for (auto& t : threads) t.join();
    server.reset();
    app.reset();
    db.reset();
    fs::remove_all(dir);
  }
  fs::path dir;
  boost::asio::io_context ioc;
  std::unique_ptr<db::Database> db;
  std::unique_ptr<api::App> app;
  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;
  std::vector<std::thread> threads;
};

// A function-local static builds the service on first use and destroys it at program exit, so
// every test shares one server, database and log file.
Service& service() {
  static Service s;
  return s;
}

Reply request(const std::string& method, const std::string& target, const std::string& body = {},
              const Headers& headers = {}) {
  return test::http_request(service().port, method, target, body, headers);
}

// The newest sign-in code the service wrote to its log for this address.
std::string code_from_log(const std::string& email) {
  // Reading to the end keeps the last match, so after repeated requests for one address the newest
  // code wins; an address with no line gives an empty string.
  std::ifstream in(service().dir / "service.log");
  std::string line, code;
  const std::string marker = "sign-in code for " + email + ": ";
  while (std::getline(in, line)) {
    if (auto p = line.find(marker); p != std::string::npos) code = line.substr(p + marker.size());
  }
  return code;
}

struct User {
  std::string uid;
  std::string token;
  json user;
  // All three identity forms go at once; the first test shows a bearer token alone is enough and a
  // mismatched uid or token is refused.
  Headers headers() const { return {{"X-Uid", uid}, {"X-Token", token}, {"Authorization", "Bearer " + token}}; }
  json get(const std::string& target) const { return request("GET", target, {}, headers()).json(); }
  // The reply is parsed as JSON whatever its HTTP status, so error envelopes can be checked too.
  json post(const std::string& target, const json& body) const {
    return request("POST", target, body.dump(), headers()).json();
  }
};

User sign_in(const std::string& email) {
  // Status 0 means a code was issued; the code itself is read back from the service's log, not
  // from the reply.
  auto sent = request("POST", "/lexoracenter/account/loginwithemail", json{{"email", email}, {"language", "en"}}.dump());
  EXPECT_EQ(sent.json()["result"]["status"], 0);
  std::string code = code_from_log(email);
  auto reply = request("POST", "/lexoracenter/account/login",
                       json{{"client", "web"}, {"authCode", code}, {"fullName", email}, {"provider", "lexora.local"}}.dump())
                   .json();
  // Code 1000 is the success envelope used throughout; the result is the user object carrying uid
  // and token.
  EXPECT_EQ(reply["code"], 1000) << reply.dump();
  User u;
  u.user = reply["result"];
  // uid arrives as a JSON integer but is kept as a string because it goes back out in headers and
  // bodies.
  u.uid = std::to_string(u.user["uid"].get<std::int64_t>());
  u.token = u.user["token"];
  return u;
}

// Eight random hex digits give each test its own account, so records from other tests never appear
// in its lists.
User fresh_user() { return sign_in("user" + util::random_hex(4) + "@example.com"); }

// A live record with sentences, written the way the speech session writes them.
void make_record(const User& u, const std::string& key, const std::vector<std::string>& texts,
                 const std::vector<std::string>& speakers = {}, const std::string& task = "aitranslateweb@t",
                 const std::string& from = "en") {
  // Writes go straight through the database layer, not the API, so these tests check reading and
  // editing without running the speech pipeline.
  db::LiveRecords live(*service().db);
  // The record is opened for this user and key with the task, source language, target "es" and the
  // current time.
  ASSERT_TRUE(live.open({u.uid, key, task, from, "es", util::now_ms()}));
  for (std::size_t i = 0; i < texts.size(); ++i) {
    db::LiveSentence s;
    s.parent_id = key;
    s.task_id = task;
    // Sentence ids start at 1; the highlight and speaker tests address sentences by these numbers.
    s.sentence_id = static_cast<std::int64_t>(i + 1);
    s.text = texts[i];
    // The "[es] " prefix makes a stored translation easy to tell apart from its source text in the
    // checks.
    s.result = "[es] " + texts[i];
    s.need_translate = 1;
    s.from = from;
    s.to = "es";
    // Sentence i starts at i × 2000 ms and lasts 1500 ms, so the second shows begin_at 2000 and
    // duration 1500, and the third starts at 4 s.
    s.begin_at_ms = static_cast<std::int64_t>(i) * 2000;
    s.end_at_ms = s.begin_at_ms + 1500;
    // Speaker fields are set only for the first speakers.size() sentences; the rest carry no
    // speaker.
    if (i < speakers.size()) {
      s.speaker_origin_id = speakers[i];
      s.speaker_origin_name = "Speaker " + speakers[i];
      s.speaker_origin_abbr = speakers[i];
      s.speaker_origin_color = "#06f";
    }
    ASSERT_TRUE(live.save_sentence(u.uid, s));
  }
}

// Polls a reply until `done` says so; gives up after a generous number of tries.
template <class F, class D>
json poll(F fetch, D done) {
  json last;
  // 600 tries 50 ms apart allow a little over 30 seconds. On timeout the last reply is returned,
  // so the caller's assertion shows the state it was stuck in.
  for (int i = 0; i < 600; ++i) {
    last = fetch();
    if (done(last)) return last;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return last;
}

// 16 kHz mono 16-bit speech of the sentence, through espeak-ng and sox; empty when they fail.
std::string speech_wav(const std::string& sentence, const std::string& name, int rate = 16000) {
  fs::path wav = service().dir / (name + ".wav");
  // espeak-ng writes the speech, then sox resamples it to the given rate, mono, 16-bit, padding
  // 0.3 s of silence before and 1.2 s after. Every call writes the same raw.wav, so calls must not
  // run at once.
  std::string cmd = "espeak-ng -v en-us -s 150 -w '" + (service().dir / "raw.wav").string() + "' '" + sentence +
                    "' && sox -q -R '" + (service().dir / "raw.wav").string() + "' -r " + std::to_string(rate) +
                    " -c 1 -b 16 '" + wav.string() + "' pad 0.3 1.2";
  // When either tool fails, an empty string comes back; callers check the size and report the
  // missing tools.
  if (std::system(cmd.c_str()) != 0) return {};
  std::ifstream in(wav, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

TEST(Service, EnvelopeIdentityAndHttpErrors) {
  User u = fresh_user();
  // healthz answers without any identity.
  EXPECT_EQ(request("GET", "/healthz").status, 200);

  auto anonymous = request("GET", "/enhance/asr/list");
  EXPECT_EQ(anonymous.status, 401);
  EXPECT_EQ(anonymous.json()["code"], 401);
  // A wrong token and a uid with an extra digit are both refused with 401.
  EXPECT_EQ(request("GET", "/enhance/asr/list", {}, {{"X-Uid", u.uid}, {"X-Token", "wrong"}}).status, 401);
  EXPECT_EQ(request("GET", "/enhance/asr/list", {}, {{"X-Uid", u.uid + "0"}, {"X-Token", u.token}}).status, 401);
  // The bearer header alone is accepted; no X-Uid is needed with it.
  auto bearer = request("GET", "/enhance/asr/list", {}, {{"Authorization", "Bearer " + u.token}});
  EXPECT_EQ(bearer.status, 200);
  EXPECT_EQ(bearer.json()["code"], 1000);
  EXPECT_TRUE(bearer.json()["result"]["list"].is_array());

  // A body that is not JSON gives 1001 with a message, while a numeric parent_id gives 1004.
  auto not_json = request("POST", "/enhance/asr/update", "{broken", u.headers()).json();
  EXPECT_EQ(not_json["code"], 1001);
  EXPECT_FALSE(not_json["message"].get<std::string>().empty());
  auto wrong_type = u.post("/enhance/asr/update", {{"parent_id", 7}});
  EXPECT_EQ(wrong_type["code"], 1004);
  // An unknown path gives 404, and a known path with the wrong method gives 405.
  EXPECT_EQ(request("GET", "/no/such/path").status, 404);
  EXPECT_EQ(request("GET", "/enhance/asr/update", {}, u.headers()).status, 405);
  // A 5 MiB body is refused with 413 on this route.
  EXPECT_EQ(request("POST", "/enhance/asr/update", std::string(5u << 20, 'x'), u.headers()).status, 413);

  auto preflight = request("OPTIONS", "/enhance/asr/list", {},
                           {{"Origin", "http://localhost:5173"}, {"Access-Control-Request-Method", "GET"},
                            {"Access-Control-Request-Headers", "x-uid,x-token"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("access-control-allow-origin"), "http://localhost:5173");
  EXPECT_NE(preflight.header("access-control-allow-headers").find("X-Token"), std::string::npos);
  auto foreign = request("OPTIONS", "/enhance/asr/list", {}, {{"Origin", "https://evil.example"}});
  EXPECT_TRUE(foreign.header("access-control-allow-origin").empty());
  auto cors_get = request("GET", "/healthz", {}, {{"Origin", "lexora://localhost"}});
  EXPECT_EQ(cors_get.header("access-control-allow-origin"), "lexora://localhost");
}

TEST(Service, EmailSignInProviderSignInAndName) {
  auto status_for = [](const std::string& email) {
    return request("POST", "/lexoracenter/account/loginwithemail", json{{"email", email}}.dump()).json()["result"]["status"];
  };
  // Each malformed address gets status 1 and each well-formed one status 0. The malformed ones
  // cover doubled, leading and trailing dots, a missing or one-letter or digit-bearing top label,
  // a domain starting with a hyphen, an empty domain label and an empty local part.
  for (const char* bad : {"not an address", "a..b@x.co", ".a@x.co", "a.@x.co", "a@x", "a@x.c", "a@-x.co", "a@x..co",
                          "@x.co", "a@x.c0"}) {
    EXPECT_EQ(status_for(bad), 1) << bad;
  }
  for (const char* good : {"a+tag@x.co", "o'neil@mail.example.org", "A_B-c@sub-1.x.io"}) EXPECT_EQ(status_for(good), 0) << good;
  const std::string email = "flow" + util::random_hex(3) + "@example.com";
  request("POST", "/lexoracenter/account/loginwithemail", json{{"email", email}, {"language", "fr"}}.dump());
  std::string code = code_from_log(email);
  // Sign-in codes are six characters long.
  ASSERT_EQ(code.size(), 6u);
  // This picks a code that always differs from the real one.
  std::string wrong = code == "000000" ? "000001" : "000000";
  auto login = [&](const std::string& c) {
    return request("POST", "/lexoracenter/account/login",
                   json{{"client", "web"}, {"authCode", c}, {"fullName", email}, {"provider", "lexora.local"}}.dump())
        .json();
  };
  // A wrong code gives 1010; the right code used a second time gives 1010 too.
  EXPECT_EQ(login(wrong)["code"], 1010);
  auto first = login(code);
  ASSERT_EQ(first["code"], 1000);
  const json& user = first["result"];
  for (const char* key : {"uid", "token", "name", "avatar", "provider", "createTime"}) EXPECT_TRUE(user.contains(key)) << key;
  EXPECT_EQ(user["provider"], "lexora.local");
  // createTime is in seconds and must lie within 5 s of now.
  EXPECT_LE(std::llabs(user["createTime"].get<std::int64_t>() - util::now_s()), 5);
  EXPECT_EQ(login(code)["code"], 1010);  // a code works once

  // setName with the body's uid and token (no headers), then a second sign-in sees it.
  User u{std::to_string(user["uid"].get<std::int64_t>()), user["token"], user};
  // The name call takes uid and token from the body instead of headers; a bad token there gives
  // HTTP 401.
  auto named = request("POST", "/lexoracenter/account/name/set",
                       json{{"uid", u.uid}, {"name", "Zoë Example"}, {"token", u.token}}.dump())
                   .json();
  EXPECT_EQ(named["code"], 1000);
  EXPECT_EQ(request("POST", "/lexoracenter/account/name/set", json{{"uid", u.uid}, {"name", "x"}, {"token", "bad"}}.dump())
                .status,
            401);
  // A second sign-in reaches the same account with a new token, keeping the name and creation
  // time; the older token keeps working.
  User again = sign_in(email);
  EXPECT_EQ(again.uid, u.uid);
  EXPECT_NE(again.token, u.token);
  EXPECT_EQ(again.user["name"], "Zoë Example");
  EXPECT_EQ(again.user["createTime"], user["createTime"]);
  EXPECT_EQ(u.get("/enhance/asr/audio-time?scene=4")["code"], 1000);  // the older token still works

  // The stand-in web site's provider buttons: a one-time provider token exchanged at login.
  auto t = request("POST", "/signin/provider", R"({"provider":"google"})").json()["result"];
  auto google = request("POST", "/lexoracenter/account/login",
                        json{{"client", "web"}, {"token", t["token"]}, {"provider", "google.com"}}.dump())
                    .json();
  ASSERT_EQ(google["code"], 1000);
  EXPECT_EQ(google["result"]["provider"], "google.com");
  EXPECT_EQ(request("POST", "/lexoracenter/account/login",
                    json{{"client", "web"}, {"token", t["token"]}, {"provider", "google.com"}}.dump())
                .json()["code"],
            1010);

  // The provider sign-in page is HTML. It must carry the callback path, the state and URI-encoding
  // handling, the two test users, a deny choice that returns access_denied, and the email sign-in
  // endpoint.
  auto page = request("GET", "/signin?provider=google&from=desktop&callback_port=4321&state=abc");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.header("content-type").find("text/html"), std::string::npos);
  for (const char* needle : {"/auth-callback?", "\"state\"", "encodeURIComponent", "test Google user", "test Apple user",
                             "Deny", "access_denied", "/lexoracenter/account/loginwithemail"}) {
    EXPECT_NE(page.body.find(needle), std::string::npos) << needle;
  }
}

TEST(Service, LanguageListInEveryUiLanguage) {
  // Maps a UI language to how Chinese's name begins in it. zh-CN falls back to zh, and an unknown
  // code falls back to English.
  std::map<std::string, std::string> english_of_zh = {{"en", "Chinese"}, {"zh", "中文"}, {"ru", "китайский"},
                                                      {"sw", "Kichina"}, {"fr", "chinois"}, {"zh-CN", "中文"},
                                                      {"xx", "Chinese"}};
  for (const auto& [to, start] : english_of_zh) {
    auto r = request("GET", "/v1/language_list/audio/speech_translate?to=" + to +
                                "&package_name=com.vesk.translate&version_code=11&version_name=11")
                 .json();
    ASSERT_EQ(r["code"], 1000);
    const auto& list = r["result"];
    // At least 30 entries are expected, with each code appearing once.
    EXPECT_GE(list.size(), 30u);
    std::set<std::string> codes;
    for (const auto& e : list) codes.insert(e["code"].get<std::string>());
    EXPECT_EQ(codes.size(), list.size());
    auto zh = std::find_if(list.begin(), list.end(), [](const json& e) { return e["code"] == "zh"; });
    ASSERT_NE(zh, list.end());
    // rfind(start, 0) == 0 checks that the name begins with start.
    EXPECT_EQ((*zh)["name"].get<std::string>().rfind(start, 0), 0u) << to << ": " << (*zh)["name"];
    // Live speech: English only (the recogniser's model); every entry carries the flag.
    for (const auto& e : list) EXPECT_EQ(e["live_speech"], e["code"] == "en") << e["code"];
  }
}

TEST(Service, RecordPagesCursorAndDeletion) {
  User a = fresh_user(), b = fresh_user();
  // Makes 23 records for a and one for b; with pages of 10, the walk must see 10, 10, 3 and then
  // an empty page that stops it.
  for (int i = 0; i < 23; ++i) make_record(a, "trans_page_" + std::to_string(i), {"sentence " + std::to_string(i)});
  make_record(b, "trans_other", {"not yours"});

  std::vector<std::string> seen;
  std::string cursor;
  std::vector<std::size_t> sizes;
  for (int page = 0; page < 4; ++page) {
    // The cursor is the id of the last record on the previous page; the next page continues below
    // it with smaller ids.
    auto r = a.get("/enhance/asr/list" + (cursor.empty() ? "" : "?id=" + cursor))["result"];
    sizes.push_back(r["list"].size());
    std::int64_t prev = INT64_MAX;
    for (const auto& rec : r["list"]) {
      EXPECT_LT(rec["id"].get<std::int64_t>(), prev);  // newest first
      prev = rec["id"];
      seen.push_back(rec["parent_id"]);
      // List entries leave out the paragraphs that detail carries.
      EXPECT_FALSE(rec.contains("paragraphs"));
    }
    if (r["list"].empty()) break;
    cursor = std::to_string(r["list"].back()["id"].get<std::int64_t>());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{10, 10, 3, 0}));
  ASSERT_EQ(seen.size(), 23u);
  EXPECT_EQ(seen.front(), "trans_page_22");
  EXPECT_EQ(seen.back(), "trans_page_0");
  auto first = a.get("/enhance/asr/list")["result"]["list"][0];
  // A list entry's result is the text formatted as sentences, so "sentence 22" reads "Sentence
  // 22.".
  EXPECT_EQ(first["result"], "Sentence 22.");
  EXPECT_TRUE(first["create_time"].is_number_integer());
  // A non-numeric cursor gives 1001.
  EXPECT_EQ(a.get("/enhance/asr/list?id=abc")["code"], 1001);

  // Another user's record is invisible and untouchable.
  EXPECT_EQ(a.get("/enhance/asr/detail?parent_id=trans_other&format=markdown")["code"], 1004);
  EXPECT_EQ(a.post("/enhance/asr/delete", {{"parent_id", "trans_other"}})["code"], 1004);
  EXPECT_EQ(b.get("/enhance/asr/detail?parent_id=trans_other")["code"], 1000);

  auto del = a.post("/enhance/asr/delete", {{"parent_id", "trans_page_22"}});
  // Delete returns only code and message with no result; deleting again gives 1004.
  EXPECT_EQ(del, (json{{"code", 1000}, {"message", "success"}}));  // the bare envelope
  EXPECT_EQ(a.post("/enhance/asr/delete", {{"parent_id", "trans_page_22"}})["code"], 1004);
  auto after = a.get("/enhance/asr/list")["result"];
  EXPECT_EQ(after["list"][0]["parent_id"], "trans_page_21");
  // The list reply also reports the parent_ids deleted, here the one just removed.
  EXPECT_EQ(after["deleted"], json::array({"trans_page_22"}));
  EXPECT_EQ(a.get("/enhance/asr/detail?parent_id=trans_page_22")["code"], 1004);
}

TEST(Service, RecordsStoredWithBareWordsReadAsSentences) {
  User a = fresh_user();
  // Lower-case text without punctuation comes back capitalised, each sentence with a full stop or
  // question mark and a trailing space. The translation stays as stored apart from that space.
  make_record(a, "trans_bare", {"hello world", "good morning everyone", "can you hear me"});
  auto detail = a.get("/enhance/asr/detail?parent_id=trans_bare")["result"];
  std::string paragraph, translation;
  for (const auto& s : detail["paragraphs"][0]["sentences"]) {
    paragraph += s["text"].get<std::string>();
    translation += s["result"].get<std::string>();
  }
  EXPECT_EQ(paragraph, "Hello world. Good morning everyone. Can you hear me? ");
  EXPECT_EQ(translation, "[es] hello world [es] good morning everyone [es] can you hear me ");
  auto entry = a.get("/enhance/asr/list")["result"]["list"][0];
  EXPECT_EQ(entry["result"], "Hello world. Good morning everyone. Can you hear me?");

  // Chinese gets its own full stop and no spaces.
  make_record(a, "trans_bare_zh", {"你好世界", "早上好"}, {}, "aitranslateweb@zh", "zh");
  paragraph.clear();
  detail = a.get("/enhance/asr/detail?parent_id=trans_bare_zh")["result"];
  for (const auto& s : detail["paragraphs"][0]["sentences"]) paragraph += s["text"].get<std::string>();
  EXPECT_EQ(paragraph, "你好世界。早上好。");
  EXPECT_EQ(a.get("/enhance/asr/list")["result"]["list"][0]["result"], "你好世界。早上好。");
}

TEST(Service, DetailTitleTodoAndHighlightsWithFail) {
  User a = fresh_user(), b = fresh_user();
  make_record(a, "trans_hl", {"Good morning everyone.", "Let us talk about the budget."});
  make_record(b, "trans_hl_b", {"Other user."});
  auto detail = a.get("/enhance/asr/detail?parent_id=trans_hl&format=markdown")["result"];
  ASSERT_EQ(detail["paragraphs"].size(), 1u);
  const auto& s = detail["paragraphs"][0]["sentences"];
  ASSERT_EQ(s.size(), 2u);
  // Text and translation carry a trailing space; begin_at and duration come from the 2000 and 1500
  // ms written by make_record.
  EXPECT_EQ(s[1]["text"], "Let us talk about the budget. ");
  EXPECT_EQ(s[1]["result"], "[es] Let us talk about the budget. ");
  EXPECT_EQ(s[1]["begin_at"], 2000);
  EXPECT_EQ(s[1]["duration"], 1500);
  EXPECT_EQ(s[1]["task_id"], "aitranslateweb@t");
  EXPECT_TRUE(detail["todo_list"].is_array());
  EXPECT_TRUE(detail["created_at"].is_number_integer());

  // The batch has two valid entries and three that must fail. The reply lists failed sentence_ids
  // in input order, 7, 2, 1: the unknown sentence 7, the malformed entry, and the sentence in b's
  // record.
  json body = json::array({
      {{"sentence_id", 1}, {"parent_id", "trans_hl"}, {"task_id", "aitranslateweb@t"}, {"text_highlight", "0,4"},
       {"result_highlight", ""}},
      {{"sentence_id", 2}, {"parent_id", "trans_hl"}, {"task_id", "aitranslateweb@t"}, {"text_highlight", "0,3"},
       {"result_highlight", "5,9"}},
      {{"sentence_id", 7}, {"parent_id", "trans_hl"}, {"task_id", "aitranslateweb@t"}, {"text_highlight", "0,1"}},
      {{"sentence_id", 2}, {"parent_id", "trans_hl"}, {"text_highlight", "9,1"}},  // malformed ranges
      {{"sentence_id", 1}, {"parent_id", "trans_hl_b"}, {"text_highlight", "0,1"}},  // another user's record
  });
  auto reply = a.post("/enhance/asr/sentence", body);
  ASSERT_EQ(reply["code"], 1000);
  std::vector<int> failed;
  for (const auto& f : reply["result"]["fail"]) failed.push_back(f["sentence_id"]);
  EXPECT_EQ(failed, (std::vector<int>{7, 2, 1}));
  // A single object instead of an array gives 1001.
  EXPECT_EQ(a.post("/enhance/asr/sentence", {{"sentence_id", 1}})["code"], 1001);  // not a list

  EXPECT_EQ(a.post("/enhance/asr/update", {{"parent_id", "trans_hl"}, {"title", "Budget talk"}})["code"], 1000);
  json todo = json::array({{{"task", "Send report"}, {"id", "1"}, {"done", true}}, {{"task", "Call Ann"}, {"id", "2"}}});
  EXPECT_EQ(a.post("/enhance/asr/update", {{"parent_id", "trans_hl"}, {"title", "Budget talk"}, {"todo_list", todo}})["code"],
            1000);
  EXPECT_EQ(a.post("/enhance/asr/update", {{"parent_id", "trans_hl"}, {"todo_list", "nope"}})["code"], 1001);
  EXPECT_EQ(a.post("/enhance/asr/update", {{"parent_id", "trans_hl"}, {"title", 5}})["code"], 1001);

  detail = a.get("/enhance/asr/detail?parent_id=trans_hl&format=markdown")["result"];
  EXPECT_EQ(detail["title"], "Budget talk");
  EXPECT_EQ(detail["todo_list"][0], (json{{"task", "Send report"}, {"id", "1"}, {"done", true}}));
  EXPECT_EQ(detail["todo_list"][1]["done"], false);
  const auto& hs = detail["paragraphs"][0]["sentences"];
  EXPECT_EQ(hs[0]["text_highlight"], "0,4");
  EXPECT_EQ(hs[1]["text_highlight"], "0,3");
  EXPECT_EQ(hs[1]["result_highlight"], "5,9");
  // The record's result_highlight joins the sentences' ranges in order and skips empty ones:
  // "0,4", then "0,3", then "5,9".
  EXPECT_EQ(detail["result_highlight"], "0,4,0,3,5,9");
}

TEST(Service, SummaryRunsThenCompletesOrFails) {
  User a = fresh_user();
  make_record(a, "trans_sum", {"Welcome to the launch meeting.", "The product launch is planned for June.",
                               "We need to finish the pricing page by Friday.", "The launch budget stays the same."});
  // The summary runs in the background. The task call answers at once, and the result is polled
  // until its status leaves "running".
  auto started = a.post("/enhance/text/summary/task", {{"parent_id", "trans_sum"}, {"to", "en"}, {"template_id", "meeting"}});
  ASSERT_EQ(started["code"], 1000);
  auto result = poll([&] { return a.get("/enhance/text/summary/result?parent_id=trans_sum")["result"]; },
                     [](const json& r) { return r["status"] != "running"; });
  ASSERT_EQ(result["status"], "completed");
  const std::string text = result["text"];
  // The meeting template's headings must appear, and only the pricing sentence is taken as an
  // action item, not yet done.
  for (const char* h : {"## Overview", "## Topics", "## Action items", "launch"}) EXPECT_NE(text.find(h), std::string::npos) << h;
  ASSERT_EQ(result["actions"].size(), 1u);
  EXPECT_EQ(result["actions"][0]["task"], "We need to finish the pricing page by Friday.");
  EXPECT_EQ(result["actions"][0]["done"], false);
  auto detail = a.get("/enhance/asr/detail?parent_id=trans_sum")["result"];
  EXPECT_EQ(detail["summary"], text);
  EXPECT_EQ(detail["todo_list"], result["actions"]);
  EXPECT_EQ(a.get("/enhance/asr/list")["result"]["list"][0]["summary"], text);

  // A record with no sentences still starts a task, but the task ends "failed". An unknown
  // template gives 1001 and an unknown record 1004.
  make_record(a, "trans_empty", {});
  ASSERT_EQ(a.post("/enhance/text/summary/task", {{"parent_id", "trans_empty"}, {"to", "en"}})["code"], 1000);
  auto failed = poll([&] { return a.get("/enhance/text/summary/result?parent_id=trans_empty")["result"]; },
                     [](const json& r) { return r["status"] != "running"; });
  EXPECT_EQ(failed["status"], "failed");
  EXPECT_EQ(a.post("/enhance/text/summary/task", {{"parent_id", "trans_sum"}, {"template_id", "poem"}})["code"], 1001);
  EXPECT_EQ(a.post("/enhance/text/summary/task", {{"parent_id", "trans_none"}})["code"], 1004);
}

TEST(Service, ChatAnswersFromTheMostRelatedPassages) {
  User a = fresh_user();
  // Each stored sentence ends with a space, as the speech session writes them.
  make_record(a, "trans_chat", {"Good morning everyone. ", "The weather is nice today. ",
                                "Our marketing budget is ten thousand dollars. ", "Lunch will be pizza. "});
  const std::string transcript =
      "Good morning everyone. The weather is nice today. Our marketing budget is ten thousand dollars. "
      "Lunch will be pizza.";
  // The first message embeds the whole transcript in the client's prompt layout, between "---"
  // lines; userInput holds the bare question.
  std::string content = "\n## User Question\nWhat is the marketing budget?\n\n## Context Information\n"
                        "The following is transcribed audio content that may be relevant to the user's question:\n\n---\n" +
                        transcript +
                        "\n---\n\n## Instructions\nPlease answer the user's question above.\n- If the question is related "
                        "to the transcribed content, use it as context to provide a comprehensive answer.\n- If the "
                        "question is unrelated to the transcribed content, ignore the transcription and answer the "
                        "question directly.";
  json first = {{"role", "user"}, {"content", content}, {"userInput", "What is the marketing budget?"}};
  auto reply = a.post("/enhance/v1/chat/completions", {{"messages", json::array({first})}, {"scene", 401}});
  ASSERT_EQ(reply["code"], 1000);
  const auto& message = reply["result"]["choices"][0]["message"];
  EXPECT_EQ(message["role"], "assistant");
  std::string answer = message["content"];
  EXPECT_NE(answer.find("ten thousand dollars"), std::string::npos) << answer;
  // Quotes are prefixed with the sentence's start time: the budget sentence is third, so it begins
  // at 2 × 2000 ms = 4 s, shown as 0:04.
  EXPECT_NE(answer.find("> **0:04** Our marketing budget"), std::string::npos) << "quotes carry their time: " << answer;
  // Only the related passages are quoted, so the pizza sentence must not appear.
  EXPECT_EQ(answer.find("pizza"), std::string::npos) << answer;

  // A bare follow-up question is answered from the transcript given earlier in the conversation.
  json follow = {{"role", "user"}, {"content", "What is for lunch?"}, {"userInput", "What is for lunch?"}};
  // The assistant message from the first reply goes back as history between the two user messages.
  auto second = a.post("/enhance/v1/chat/completions",
                       {{"messages", json::array({first, message, follow})}, {"scene", 401}})["result"];
  EXPECT_NE(second["choices"][0]["message"]["content"].get<std::string>().find("pizza"), std::string::npos);

  // Nothing related: said plainly.
  json off = {{"role", "user"}, {"content", "Who won the football match?"}};
  auto third = a.post("/enhance/v1/chat/completions",
                      {{"messages", json::array({first, message, off})}, {"scene", 401}})["result"];
  EXPECT_NE(third["choices"][0]["message"]["content"].get<std::string>().find("Nothing in the transcript matches"),
            std::string::npos);

  // Every malformed conversation still gets HTTP and envelope success, with an error inside result
  // and no choices. The cases are: not JSON; an empty list; a message without content; no
  // messages; a non-array; non-object items; a non-string role; a bare array; and a conversation
  // with no user message.
  for (const std::string& bad : {std::string("not json"), std::string(R"({"messages":[]})"),
                                 std::string(R"({"messages":[{"role":"user"}]})"), std::string(R"({"scene":401})"),
                                 std::string(R"({"messages":"hi"})"), std::string(R"({"messages":[1,null]})"),
                                 std::string(R"({"messages":[{"role":7,"content":"x"}]})"), std::string("[]"),
                                 std::string(R"({"messages":[{"role":"assistant","content":"x"}]})")}) {
    auto r = request("POST", "/enhance/v1/chat/completions", bad, a.headers()).json();
    ASSERT_EQ(r["code"], 1000) << bad;
    EXPECT_TRUE(r["result"].contains("error")) << bad;
    EXPECT_FALSE(r["result"].contains("choices")) << bad;
  }
}

TEST(Service, SpeakersBindUnbindSearchAndDelete) {
  User a = fresh_user();
  // Sentences 1 and 3 are detected as speaker A, and 2 and 4 as speaker B.
  make_record(a, "trans_spk", {"one", "two", "three", "four"}, {"A", "B", "A", "B"});
  auto names = [&] {
    std::vector<std::string> out;
    json detail = a.get("/enhance/asr/detail?parent_id=trans_spk");
    for (const auto& p : detail["result"]["paragraphs"]) {
      for (const auto& s : p["sentences"]) out.push_back(s.value("speaker_name", "-"));
    }
    return out;
  };
  auto bind = [&](json body) {
    body["parent_id"] = "trans_spk";
    return a.post("/enhance/asr/speaker/bind", body);
  };
  // A first naming names the sentences given (the client lists every sentence of the detected speaker).
  auto bound = bind({{"sentence_id", "1,3"}, {"speaker_name", "Alice"}, {"bind_type", 2}});
  ASSERT_EQ(bound["code"], 1000);
  std::string alice = bound["result"]["speaker_id"];
  EXPECT_EQ(bound["result"]["speaker_name"], "Alice");
  EXPECT_EQ(bound["result"]["speaker_abbr"], "A");
  EXPECT_FALSE(bound["result"]["speaker_color"].get<std::string>().empty());
  std::string bob_id = bind({{"sentence_id", "2"}, {"speaker_name", "Bob"}, {"bind_type", 2}})["result"]["speaker_id"];
  // Sentence 4 stays unnamed although it shares B with sentence 2, because scope 2 touched only
  // sentence 2; "-" stands for no speaker_name.
  EXPECT_EQ(names(), (std::vector<std::string>{"Alice", "Bob", "Alice", "-"}));

  // bind-list lists all of the user's speakers and marks bind true only for the one carried by the
  // given sentences.
  auto list = a.get("/enhance/asr/speaker/bind-list?parent_id=trans_spk&sentence_id=1,3&search=")["result"]["speakers"];
  ASSERT_EQ(list.size(), 2u);
  for (const auto& s : list) EXPECT_EQ(s["bind"], s["id"] == alice) << s.dump();
  // Search filters by name. "bo" finds "Bob", so the match ignores case, and Bob is not bound to
  // sentence 4.
  auto search = a.get("/enhance/asr/speaker/search?parent_id=trans_spk&sentence_id=4&search=bo")["result"]["speakers"];
  ASSERT_EQ(search.size(), 1u);
  EXPECT_EQ(search[0]["name"], "Bob");
  EXPECT_EQ(search[0]["bind"], false);

  // Scope 3 renames every sentence that carried the given sentences' name, not the detected speaker's others.
  std::string cyd = bind({{"sentence_id", "1"}, {"speaker_name", "Cyd"}, {"bind_type", 3}})["result"]["speaker_id"];
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyd", "Bob", "Cyd", "-"}));
  // Scope 2 renames the given sentences only; an existing speaker is chosen by id.
  EXPECT_EQ(bind({{"sentence_id", "4"}, {"speaker_name", "Bob"}, {"bind_type", 2}, {"speaker_id", bob_id}})["result"]["speaker_id"],
            bob_id);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyd", "Bob", "Cyd", "Bob"}));
  // Untag: the given sentences only, and only where they carry that name.
  EXPECT_EQ(a.post("/enhance/asr/speaker/unbind", {{"parent_id", "trans_spk"}, {"speaker_id", cyd}, {"sentence_id", "3,4"}})["code"],
            1000);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyd", "Bob", "-", "Bob"}));
  EXPECT_EQ(a.post("/enhance/asr/speaker/delete", {{"parent_id", "trans_spk"}, {"speaker_id", bob_id}})["code"], 1000);
  EXPECT_EQ(names(), (std::vector<std::string>{"Cyd", "-", "-", "-"}));
  // Deleting Bob clears his name from every sentence. Two speakers remain listed, because Alice
  // lost her sentences to Cyd but was never deleted.
  EXPECT_EQ(a.get("/enhance/asr/speaker/bind-list?parent_id=trans_spk&sentence_id=1&search=")["result"]["speakers"].size(), 2u);

  // Sentence ids that are not numbers give 1001, and so does a single task_id "t" given with two
  // sentence numbers.
  EXPECT_EQ(bind({{"sentence_id", "x,y"}, {"speaker_name", "Z"}})["code"], 1001);
  EXPECT_EQ(bind({{"sentence_id", "1,2"}, {"task_id", "t"}, {"speaker_name", "Z"}})["code"], 1001);
  User other = fresh_user();
  // Another user deleting Alice's id gets 1004.
  EXPECT_EQ(other.post("/enhance/asr/speaker/delete", {{"speaker_id", alice}})["code"], 1004);
}

TEST(Service, SpeakerRequestsNameSentencesByTaskWhereNumbersRepeat) {
  User a = fresh_user();
  // Two tasks in one record (a language change restarts the task), both numbered from 1.
  make_record(a, "trans_tasks", {"one", "two"}, {"A", "A"}, "aitranslateweb@t");
  {
    // Adds sentence 1 of task "second" to the same record with speaker A, so the number 1 now
    // exists in two tasks.
    db::LiveRecords live(*service().db);
    db::LiveSentence s;
    s.parent_id = "trans_tasks";
    s.task_id = "second";
    s.sentence_id = 1;
    s.text = "three";
    s.speaker_origin_id = "A";
    ASSERT_TRUE(live.save_sentence(a.uid, s));
  }
  auto named = [&] {
    std::vector<std::string> out;
    json detail = a.get("/enhance/asr/detail?parent_id=trans_tasks");
    for (const auto& p : detail["result"]["paragraphs"]) {
      for (const auto& s : p["sentences"]) out.push_back(s["task_id"].get<std::string>() + ":" + s.value("speaker_name", "-"));
    }
    return out;
  };
  // Giving a task_id names only that task's sentence 1.
  auto r = a.post("/enhance/asr/speaker/bind", {{"parent_id", "trans_tasks"}, {"sentence_id", "1"}, {"task_id", "second"},
                                                 {"speaker_name", "Dee"}, {"bind_type", 2}});
  ASSERT_EQ(r["code"], 1000) << r.dump();
  std::string dee = r["result"]["speaker_id"];
  EXPECT_EQ(named(), (std::vector<std::string>{"aitranslateweb@t:-", "aitranslateweb@t:-", "second:Dee"}));
  auto bound = [&](const std::string& task) {
    return a.get("/enhance/asr/speaker/bind-list?parent_id=trans_tasks&sentence_id=1&task_id=" + task +
                 "&search=")["result"]["speakers"][0]["bind"];
  };
  EXPECT_EQ(bound("second"), true);
  // The task id is percent-encoded in the query, so %40 stands for "@".
  EXPECT_EQ(bound("aitranslateweb%40t"), false);
  // Without task ids a number means that sentence in every task.
  a.post("/enhance/asr/speaker/bind", {{"parent_id", "trans_tasks"}, {"sentence_id", "1"}, {"speaker_id", dee}});
  EXPECT_EQ(named(), (std::vector<std::string>{"aitranslateweb@t:Dee", "aitranslateweb@t:-", "second:Dee"}));
  // Unbinding with a task_id clears only that task's sentence 1.
  a.post("/enhance/asr/speaker/unbind",
         {{"parent_id", "trans_tasks"}, {"speaker_id", dee}, {"sentence_id", "1"}, {"task_id", "aitranslateweb@t"}});
  EXPECT_EQ(named(), (std::vector<std::string>{"aitranslateweb@t:-", "aitranslateweb@t:-", "second:Dee"}));
}

TEST(Service, ShareLinkServesAReadOnlyPage) {
  User a = fresh_user();
  // The text and the title hold HTML markup, so the page can be checked for escaping.
  make_record(a, "trans_share", {"<b>hello</b> world"});
  a.post("/enhance/asr/update", {{"parent_id", "trans_share"}, {"title", "Shared <title>"}});
  auto url = a.post("/enhance/asr/share", {{"parent_id", "trans_share"}})["result"]["url"].get<std::string>();
  const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
  ASSERT_EQ(url.rfind(origin + "/share/", 0), 0u) << url;
  // Sharing the same record again returns the same URL.
  EXPECT_EQ(a.post("/enhance/asr/share", {{"parent_id", "trans_share"}})["result"]["url"], url);  // stable
  // The page is fetched without identity headers: the path alone opens it, and all markup must
  // appear escaped.
  auto page = request("GET", url.substr(origin.size()));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Shared &lt;title&gt;"), std::string::npos);
  EXPECT_NE(page.body.find("&lt;b&gt;hello&lt;/b&gt; world"), std::string::npos);
  EXPECT_EQ(page.body.find("<b>hello"), std::string::npos);
  a.post("/enhance/asr/delete", {{"parent_id", "trans_share"}});
  EXPECT_EQ(request("GET", url.substr(origin.size())).status, 404);  // shared links expire with the record
}

TEST(Service, UploadInPartsAndTranscribeFiles) {
  User a = fresh_user();
  // The file is made at 22050 Hz; the duration check further down divides by that rate.
  std::string wav = speech_wav("good morning everyone", "upload", 22050);
  ASSERT_GT(wav.size(), 10000u) << "espeak-ng or sox failed";

  // The client asks for 16384-byte parts, but the size in the reply is the one used; n is the
  // ceiling of file size over it, so a 40000-byte file needs 3 parts.
  auto init = a.post("/enhance/uploader/init", {{"file_name", "morning.wav"}, {"chunk_size", 16384}})["result"];
  const std::string key = init["key"], upload_id = init["upload_id"], parent_id = init["parent_id"];
  const std::size_t chunk = init["chunk_size"];
  const std::size_t n = (wav.size() + chunk - 1) / chunk;
  json parts = json::array();
  for (std::size_t k = 1; k <= n; ++k) {
    auto url = a.post("/enhance/uploader/url", {{"key", key}, {"upload_id", upload_id}, {"part_number", k}})["result"]["url"]
                   .get<std::string>();
    const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
    ASSERT_EQ(url.rfind(origin + "/", 0), 0u) << url;
    std::string bytes = wav.substr((k - 1) * chunk, chunk);
    // The part address is its own credential: no identity headers go to it.
    Headers h{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    if (k == 1) {
      auto wrong = url.substr(origin.size());
      // Replaces the upload id inside the part URL with f's of equal length; that address is
      // refused with 1004 before the real part goes up.
      wrong.replace(wrong.find(upload_id), upload_id.size(), std::string(upload_id.size(), 'f'));
      EXPECT_EQ(request("POST", wrong, test::multipart_body("XyZ", {}, "file", bytes), h).json()["code"], 1004);
    }
    auto up = request("POST", url.substr(origin.size()), test::multipart_body("XyZ", {}, "file", bytes), h).json();
    ASSERT_EQ(up["code"], 1000) << up.dump();
    // A part's etag is the MD5 hex of its bytes.
    EXPECT_EQ(up["result"]["etag"], util::md5_hex(bytes));
    parts.push_back({{"part_number", k}, {"etag", up["result"]["etag"]}});
  }
  // The service tells where an unfinished upload stands.
  auto before = a.post("/enhance/uploader/status", {{"key", key}, {"upload_id", upload_id}})["result"];
  EXPECT_EQ(before["completed"], false);
  // Status lists the parts received so far in the same part_number and etag form that complete
  // expects, and has no url until the upload completes.
  EXPECT_EQ(before["parts"], parts);
  EXPECT_FALSE(before.contains("url"));
  // Completion refuses gaps and wrong etags; then assembles the file.
  EXPECT_EQ(a.post("/enhance/uploader/complete",
                   {{"key", key}, {"upload_id", upload_id}, {"parts", json::array({parts[0], parts[0]})}})["code"],
            1001);
  json bad_etag = parts;
  bad_etag[0]["etag"] = "0";
  EXPECT_EQ(a.post("/enhance/uploader/complete", {{"key", key}, {"upload_id", upload_id}, {"parts", bad_etag}})["code"], 1001);
  EXPECT_EQ(a.post("/enhance/uploader/complete", {{"key", "../../etc"}, {"upload_id", upload_id}, {"parts", parts}})["code"],
            1004);
  auto done = a.post("/enhance/uploader/complete", {{"key", key}, {"upload_id", upload_id}, {"parts", parts}})["result"];
  std::string file_url = done["url"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
  // The assembled file downloads byte for byte equal to the original.
  EXPECT_EQ(request("GET", file_url.substr(origin.size())).body, wav);
  // Once an upload is completed, no more part URLs are issued (1009).
  EXPECT_EQ(a.post("/enhance/uploader/url", {{"key", key}, {"upload_id", upload_id}, {"part_number", 1}})["code"], 1009);
  // A lost completion reply is recovered from the status, not by completing again.
  auto after = a.post("/enhance/uploader/status", {{"key", key}, {"upload_id", upload_id}})["result"];
  EXPECT_EQ(after["completed"], true);
  EXPECT_EQ(after["url"], file_url);
  // A wrong upload_id gives 1004.
  EXPECT_EQ(a.post("/enhance/uploader/status", {{"key", key}, {"upload_id", "ab"}})["code"], 1004);

  // Media tasks go as multipart form fields, not as JSON.
  auto submit = [&](const Headers& fields) {
    Headers h = a.headers();
    h.emplace_back("Content-Type", "multipart/form-data; boundary=b0und");
    return request("POST", "/enhance/media/task", test::multipart_body("b0und", fields), h).json();
  };
  // file_md5 and file_size describe the whole assembled file; parent_id names the record the
  // transcription creates.
  auto task = submit({{"url", file_url}, {"from", "en"}, {"file_md5", util::md5_hex(wav)}, {"file_name", "morning.wav"},
                      {"file_size", std::to_string(wav.size())}, {"parent_id", parent_id}, {"to", "es"}});
  ASSERT_EQ(task["code"], 1000) << task.dump();
  std::string job = task["result"]["jobNumber"];
  // An upload a task uses is not abandoned; an unfinished one is, with its parts.
  EXPECT_EQ(a.post("/enhance/uploader/abort", {{"key", key}, {"upload_id", upload_id}})["code"], 1009);
  {
    // A second upload gets one 3-byte part and is then aborted; afterwards both its status and its
    // part URL give 1004.
    auto other = a.post("/enhance/uploader/init", {{"file_name", "x.wav"}})["result"];
    std::string part_url = a.post("/enhance/uploader/url", {{"key", other["key"]}, {"upload_id", other["upload_id"]},
                                                            {"part_number", 1}})["result"]["url"];
    Headers ph{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
    ASSERT_EQ(request("POST", part_url.substr(origin.size()), test::multipart_body("XyZ", {}, "file", "abc"), ph)
                  .json()["code"],
              1000);
    EXPECT_EQ(a.post("/enhance/uploader/abort", {{"key", other["key"]}, {"upload_id", other["upload_id"]}})["code"], 1000);
    EXPECT_EQ(a.post("/enhance/uploader/status", {{"key", other["key"]}, {"upload_id", other["upload_id"]}})["code"], 1004);
    EXPECT_EQ(request("POST", part_url.substr(origin.size()), test::multipart_body("XyZ", {}, "file", "abc"), ph)
                  .json()["code"],
              1004);
  }
  // The job is polled while its status is 1 or 2. Status 4 is then checked as success, and status
  // 3 marks a job that failed.
  auto status = poll([&] { return a.get("/enhance/media/task?job_number=" + job)["result"]; },
                     [](const json& r) { return r["status"] != 1 && r["status"] != 2; });
  ASSERT_EQ(status["status"], 4) << status.dump();
  auto rec = a.get("/enhance/asr/detail?parent_id=" + parent_id)["result"];
  EXPECT_EQ(rec["ext_detail"]["src"], "media_transcription");
  EXPECT_EQ(rec["url"], file_url);
  EXPECT_EQ(rec["title"], "morning");
  // Duration is the PCM size after the 44-byte header, over 2 bytes per sample and 22050 samples
  // per second, within 0.1 s.
  EXPECT_NEAR(rec["duration"].get<double>(), static_cast<double>(wav.size() - 44) / 2 / 22050, 0.1);
  ASSERT_EQ(rec["paragraphs"].size(), 1u);
  const auto& s = rec["paragraphs"][0]["sentences"][0];
  EXPECT_EQ(s["text"], "Good morning everyone. ");  // file sentences are formatted like live ones
  EXPECT_FALSE(s["result"].get<std::string>().empty());
  EXPECT_EQ(s["need_translate"], 1);
  EXPECT_EQ(a.get("/enhance/asr/list")["result"]["list"][0]["parent_id"], parent_id);

  // Bad submissions: another service's url, a missing parent_id, a checksum that does not match.
  EXPECT_EQ(submit({{"url", "http://example.com/files/" + upload_id}, {"from", "en"}, {"parent_id", "file_x"}})["code"], 1001);
  EXPECT_EQ(submit({{"url", file_url}, {"from", "en"}})["code"], 1001);
  auto mismatch = submit({{"url", file_url}, {"from", "en"}, {"file_md5", "0"}, {"parent_id", "file_md5_bad"}});
  auto bad_status = poll([&] { return a.get("/enhance/media/task?job_number=" + mismatch["result"]["jobNumber"].get<std::string>())["result"]; },
                         [](const json& r) { return r["status"] != 1 && r["status"] != 2; });
  EXPECT_EQ(bad_status["status"], 3);
  EXPECT_EQ(a.get("/enhance/asr/detail?parent_id=file_md5_bad")["code"], 1004);
  User other = fresh_user();
  // Another user cannot read the job and gets 1004.
  EXPECT_EQ(other.get("/enhance/media/task?job_number=" + job)["code"], 1004);
}

// Part bodies are stored apart from the API's replies: while part uploads wait for the database
// (held here), a request that needs none is still answered. Were the parts stored on the io
// threads, every io thread would be waiting and nothing would be answered until the parts were.
TEST(Service, StoredPartsDoNotHoldUpOtherRequests) {
  User a = fresh_user();
  auto init = a.post("/enhance/uploader/init", {{"file_name", "lanes.wav"}})["result"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
  std::vector<std::string> targets;
  for (int k = 1; k <= 3; ++k) {
    std::string url = a.post("/enhance/uploader/url", {{"key", init["key"]}, {"upload_id", init["upload_id"]},
                                                       {"part_number", k}})["result"]["url"];
    targets.push_back(url.substr(origin.size()));
  }
  const std::string body = test::multipart_body("XyZ", {}, "file", std::string(1 << 20, 'p'));
  const Headers h{{"Content-Type", "multipart/form-data; boundary=XyZ"}};
  std::vector<std::future<Reply>> parts;
  std::future<Reply> health;
  {
    // The transaction stays open to the end of this block, so the part writes cannot reach the
    // database until then.
    db::Database::Tx hold(*service().db);
    for (const auto& t : targets)
      parts.push_back(std::async(std::launch::async, [&, t] { return request("POST", t, body, h); }));
    // Time for the parts to arrive and reach the database; the order below is what is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    health = std::async(std::launch::async, [] { return request("GET", "/healthz"); });
    EXPECT_EQ(health.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "a request waited behind part uploads";
    // While the transaction is held, no part may have finished; the zero-length wait only checks
    // readiness.
    for (auto& p : parts) EXPECT_EQ(p.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }
  // Once the transaction is released, each part completes with 1000.
  for (auto& p : parts) EXPECT_EQ(p.get().json()["code"], 1000);
  EXPECT_EQ(health.get().status, 200);
}

// Parts far larger than the service's write and read blocks, none a multiple of them, come back
// whole and in order from the assembled file, sent as a form and as a bare body.
TEST(Service, LargePartsAreStoredWhole) {
  User a = fresh_user();
  // 1,500,001 bytes cut at 1,000,000 give parts of 1,000,000 and 500,001 bytes.
  std::string bytes(1'500'001, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : bytes) {
    // A fixed-seed xorshift fills the buffer with the same varied bytes on every run, so a
    // misplaced or repeated block would change the content.
    x ^= x << 13, x ^= x >> 17, x ^= x << 5;
    c = static_cast<char>(x);
  }
  const std::size_t chunk = 1'000'000;
  auto init = a.post("/enhance/uploader/init", {{"file_name", "big.wav"}, {"chunk_size", chunk}})["result"];
  const std::string key = init["key"], upload_id = init["upload_id"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
  json parts = json::array();
  for (int k = 1; k <= 2; ++k) {
    auto url = a.post("/enhance/uploader/url", {{"key", key}, {"upload_id", upload_id}, {"part_number", k}})["result"]["url"]
                   .get<std::string>();
    std::string part = bytes.substr((k - 1) * chunk, chunk);
    // Part 1 goes as a multipart form and part 2 as a raw octet-stream body; both must yield the
    // MD5 of the part as etag.
    auto up = k == 1 ? request("POST", url.substr(origin.size()), test::multipart_body("XyZ", {}, "file", part),
                               {{"Content-Type", "multipart/form-data; boundary=XyZ"}})
                     : request("POST", url.substr(origin.size()), part, {{"Content-Type", "application/octet-stream"}});
    ASSERT_EQ(up.json()["code"], 1000) << up.body;
    EXPECT_EQ(up.json()["result"]["etag"], util::md5_hex(part));
    parts.push_back({{"part_number", k}, {"etag", up.json()["result"]["etag"]}});
  }
  auto done = a.post("/enhance/uploader/complete", {{"key", key}, {"upload_id", upload_id}, {"parts", parts}})["result"];
  const std::string file_url = done["url"];
  // Comparing with == inside EXPECT_TRUE keeps a failure from printing both 1.5 MB strings.
  EXPECT_TRUE(request("GET", file_url.substr(origin.size())).body == bytes);
}

// One kept-alive connection carries API requests and parts in turn, the next request's bytes
// sent with the one before: each answer comes, in order, with nothing read twice or lost.
TEST(Service, OneConnectionCarriesApiRequestsAndPartsInTurn) {
  User a = fresh_user();
  auto init = a.post("/enhance/uploader/init", {{"file_name", "turns.wav"}})["result"];
  const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
  auto part_target = [&](int k) {
    std::string url = a.post("/enhance/uploader/url", {{"key", init["key"]}, {"upload_id", init["upload_id"]},
                                                       {"part_number", k}})["result"]["url"];
    return url.substr(origin.size());
  };
  auto part_request = [](const std::string& target, const std::string& bytes) {
    const std::string body = test::multipart_body("XyZ", {}, "file", bytes);
    // Raw HTTP/1.1 text with Content-Length lets every request be written in one go.
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n" +
           "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const std::string health = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // A 200,000-byte part and a 3000-byte part are used. Part 1 is sent twice, first with one and
  // then with two.
  const std::string one(200000, '1'), two(3000, '2');
  const std::string t1 = part_target(1), t2 = part_target(2);

  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket socket(ioc);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), service().port});
  const timeval limit{30, 0};  // a lost request fails the test instead of hanging it
  ASSERT_EQ(setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  // All six requests go in a single write, so the service must find where each one ends within one
  // shared byte stream.
  boost::asio::write(socket, boost::asio::buffer(health + part_request(t1, one) + health + part_request(t2, two) +
                                                 part_request(t1, two) + health));
  boost::beast::flat_buffer buffer;
  std::vector<std::string> answers;
  for (int i = 0; i < 6; ++i) {
    boost::beast::http::response<boost::beast::http::string_body> res;
    boost::beast::error_code ec;
    boost::beast::http::read(socket, buffer, res, ec);
    ASSERT_FALSE(ec) << "answer " << i << ": " << ec.message();
    // A 200 reply whose body starts with '{' is recorded by its etag, or "?" without one; anything
    // else is recorded by its status code, which health checks are expected to give.
    answers.push_back(res.result_int() == 200 && res.body().front() == '{'
                          ? json::parse(res.body())["result"].value("etag", std::string("?"))
                          : std::to_string(res.result_int()));
  }
  const std::vector<std::string> expected{"200", util::md5_hex(one), "200", util::md5_hex(two), util::md5_hex(two),
                                          "200"};
  EXPECT_EQ(answers, expected);
  auto status = a.post("/enhance/uploader/status", {{"key", init["key"]}, {"upload_id", init["upload_id"]}})["result"];
  // Part 1 was overwritten by the later send, so status shows two parts and part 1's etag is that
  // of the 3000-byte content.
  ASSERT_EQ(status["parts"].size(), 2u) << status.dump();
  EXPECT_EQ(status["parts"][0]["etag"], util::md5_hex(two));
}

TEST(Service, FilesThatAreNotWavGoThroughFfmpegOrFailAsParseErrors) {
  // The test is skipped, not failed, when ffmpeg is absent.
  if (std::system("command -v ffmpeg >/dev/null") != 0) GTEST_SKIP() << "ffmpeg is not installed";
  User a = fresh_user();
  std::string wav = speech_wav("see you later", "flac-src");
  ASSERT_FALSE(wav.empty());
  fs::path flac = service().dir / "later.flac";
  // ffmpeg turns the spoken WAV into FLAC, so the uploaded file is not WAV.
  ASSERT_EQ(std::system(("ffmpeg -v error -y -i '" + (service().dir / "flac-src.wav").string() + "' '" + flac.string() + "'").c_str()),
            0);
  std::ifstream in(flac, std::ios::binary);
  std::string flac_bytes((std::istreambuf_iterator<char>(in)), {});

  // Runs one file through the whole flow: a single-part upload, completion, a media task, then
  // polling to a final status. Returns that status with the record key.
  auto transcribe = [&](const std::string& bytes, const std::string& name) {
    auto init = a.post("/enhance/uploader/init", {{"file_name", name}})["result"];
    std::string url = a.post("/enhance/uploader/url", {{"key", init["key"]}, {"upload_id", init["upload_id"]}, {"part_number", 1}})
                          ["result"]["url"];
    const std::string origin = "http://127.0.0.1:" + std::to_string(service().port);
    Headers h = a.headers();
    h.emplace_back("Content-Type", "multipart/form-data; boundary=q");
    // This part request also carries identity headers, which the part URL does not need.
    auto etag = request("POST", url.substr(origin.size()), test::multipart_body("q", {}, "file", bytes), h).json()["result"]["etag"];
    std::string file_url = a.post("/enhance/uploader/complete", {{"key", init["key"]}, {"upload_id", init["upload_id"]},
                                                                 {"parts", json::array({{{"part_number", 1}, {"etag", etag}}})}})
                               ["result"]["url"];
    auto body = test::multipart_body("b", {{"url", file_url}, {"from", "en"}, {"parent_id", init["parent_id"]}});
    h.back().second = "multipart/form-data; boundary=b";
    std::string job = request("POST", "/enhance/media/task", body, h).json()["result"]["jobNumber"];
    auto st = poll([&] { return a.get("/enhance/media/task?job_number=" + job)["result"]; },
                   [](const json& r) { return r["status"] != 1 && r["status"] != 2; });
    return std::make_pair(st, init["parent_id"].get<std::string>());
  };
  auto [ok, key] = transcribe(flac_bytes, "later.flac");
  ASSERT_EQ(ok["status"], 4) << ok.dump();
  EXPECT_EQ(a.get("/enhance/asr/detail?parent_id=" + key)["result"]["paragraphs"][0]["sentences"][0]["text"], "See you later. ");
  // Plain text named .mp3 ends with status 3 and a non-empty message.
  auto [bad, bad_key] = transcribe("this is not audio at all", "notes.mp3");
  EXPECT_EQ(bad["status"], 3);
  EXPECT_FALSE(bad["message"].get<std::string>().empty());
}

TEST(Service, UpdateFilesAreServedAndPathTricksRefused) {
  fs::path updates = service().dir / "updates";
  // The updates folder inside the data dir is served under /lexora_desktop/; the test writes into
  // it without creating it.
  std::ofstream(updates / "updater.json") << R"({"version":"0.2.0"})";
  std::ofstream(updates / ".secret") << "hidden";
  std::ofstream(service().dir / "outside.txt") << "outside";
  fs::create_symlink(service().dir / "outside.txt", updates / "link.txt");
  auto r = request("GET", "/lexora_desktop/updater.json");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"version":"0.2.0"})");
  EXPECT_EQ(r.header("content-type"), "application/json");
  // HEAD reports the 19-byte length of the JSON file.
  EXPECT_EQ(request("HEAD", "/lexora_desktop/updater.json").header("content-length"), "19");
  // Each of these must give 404 and leak no "outside" content. They cover plain and
  // percent-encoded traversal with / or \, a dot-file, a symlink leading outside the folder, the
  // folder itself, a missing file and an encoded absolute path.
  for (const char* bad : {"/lexora_desktop/../outside.txt", "/lexora_desktop/%2e%2e%2foutside.txt",
                          "/lexora_desktop/..%2Foutside.txt", "/lexora_desktop/.secret", "/lexora_desktop/link.txt",
                          "/lexora_desktop/", "/lexora_desktop/missing.bin", "/lexora_desktop/..%5Coutside.txt",
                          "/lexora_desktop/%2Fetc%2Fpasswd"}) {
    auto reply = request("GET", bad);
    EXPECT_EQ(reply.status, 404) << bad;
    EXPECT_EQ(reply.body.find("outside"), std::string::npos) << bad;
  }
}

namespace {

namespace websocket = boost::beast::websocket;

struct WsClient {
  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> ws{ioc};
  WsClient() {
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), service().port});
    // The handshake uses the speech path; any other path is refused, as a later test shows.
    ws.handshake("127.0.0.1", std::string(http::kSpeechPath));
  }
  void send(const json& j) { ws.write(boost::asio::buffer(j.dump())); }
  json read() {
    boost::beast::flat_buffer b;
    ws.read(b);
    return json::parse(boost::beast::buffers_to_string(b.data()));
  }
};

// Standard Base64 with = padding, three input bytes to four characters: 640 bytes make 213 full
// groups plus one byte, ending in "==".
std::string base64(const std::string& in) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8 |
                 static_cast<unsigned char>(in[i + 2]);
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
  }
  // One leftover byte gives two characters and "=="; two leftover bytes give three characters and
  // "=".
  if (i + 1 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16 | static_cast<unsigned char>(in[i + 1]) << 8;
    out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
  }
  return out;
}

// Builds the StartTranscription frame. It holds task id "aitranslateweb@" plus the key, the user's
// uid and token, and a signature made with the service's own speech_signature. That signature
// covers the app key, target "es", the timestamp, the secret and the nonce.
json start_message(const User& u, const std::string& key, const std::string& token) {
  std::string ts = std::to_string(util::now_s());
  std::string nonce = util::random_hex(8);
  std::string app_key(profile::kAppKey);
  // The timestamp goes in as the number parsed from the same string that was signed, so the two
  // always agree.
  return {{"header", {{"task_id", "aitranslateweb@" + key}, {"namespace", "SpeechTranscriber"}, {"name", "StartTranscription"}}},
          {"payload",
           {{"app_key", app_key}, {"app_name", "web"}, {"from", "en"}, {"to", "es"}, {"format", "pcm"},
            {"timestamp", std::stoll(ts)}, {"translate_result", 1}, {"page_operate_id", key}, {"uid", u.uid},
            {"token", token}, {"scene", 4}, {"install_id", util::uuid4()}, {"nonce", nonce},
            {"sig", speech::speech_signature(app_key, "es", ts, std::string(profile::kAppSecret), nonce)},
            {"speaker_diarization", 0}}}};
}

}  // namespace

TEST(Service, LiveStreamOverWebSocketBecomesARecord) {
  User u = fresh_user();
  std::string wav = speech_wav("the meeting starts at nine", "live");
  ASSERT_GT(wav.size(), 44u);
  std::string pcm = wav.substr(44);  // sox writes a plain 44-byte header for 16-bit PCM
  const std::string key = "trans_" + util::uuid4();

  WsClient c;
  c.send(start_message(u, key, u.token));
  ASSERT_EQ(c.read()["header"]["name"], "TranscriptionStarted");
  // Audio goes as 640-byte frames, 20 ms each at 16 kHz 16-bit mono; a final partial frame is
  // dropped.
  for (std::size_t off = 0; off + 640 <= pcm.size(); off += 640) {
    c.send({{"header", {{"task_id", "aitranslateweb@" + key}, {"name", "TranscriptionAudioPush"}}},
            {"payload", {{"audio", base64(pcm.substr(off, 640))}}}});
  }
  // After the stop, messages are read until TranscriptionCompleted, and any TaskFailed ends the
  // test.
  c.send({{"header", {{"task_id", "aitranslateweb@" + key}, {"name", "StopTranscription"}}}, {"payload", json::object()}});
  std::vector<std::string> finals;
  std::string translation;
  while (true) {
    json m = c.read();
    std::string name = m["header"]["name"];
    ASSERT_NE(name, "TaskFailed") << m.dump();
    if (name == "SentenceEnd") {
      finals.push_back(m["payload"]["result"]);
      // The last SentenceEnd's translation is kept to compare with the stored record.
      translation = m["payload"].value("translate_result", "");
    }
    if (name == "TranscriptionCompleted") break;
  }
  EXPECT_EQ(finals, (std::vector<std::string>{"The meeting starts at nine. "}));
  EXPECT_FALSE(translation.empty());
  c.ws.close(websocket::close_code::normal);

  // The stream's key becomes the user's newest record, and its audio time counts toward used_time.
  auto list = u.get("/enhance/asr/list")["result"]["list"];
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(list[0]["parent_id"], key);
  auto detail = u.get("/enhance/asr/detail?parent_id=" + key)["result"];
  EXPECT_EQ(detail["paragraphs"][0]["sentences"][0]["text"], "The meeting starts at nine. ");
  EXPECT_EQ(detail["paragraphs"][0]["sentences"][0]["result"], translation);
  EXPECT_GT(detail["duration"].get<double>(), 1.0);
  EXPECT_GT(u.get("/enhance/asr/audio-time?scene=4")["result"]["used_time"].get<std::int64_t>(), 0);
}

TEST(Service, WebSocketRefusesABadTokenAndOtherPaths) {
  User u = fresh_user();
  WsClient c;
  // A wrong token gets TaskFailed, after which the server closes the WebSocket.
  c.send(start_message(u, "trans_" + util::uuid4(), "not-the-token"));
  json m = c.read();
  EXPECT_EQ(m["header"]["name"], "TaskFailed");
  boost::beast::flat_buffer b;
  boost::beast::error_code ec;
  c.ws.read(b, ec);
  EXPECT_EQ(ec, websocket::error::closed);

  boost::asio::io_context ioc;
  websocket::stream<boost::asio::ip::tcp::socket> other(ioc);
  other.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), service().port});
  // A handshake on any path other than the speech path fails.
  other.handshake("127.0.0.1", "/elsewhere", ec);
  EXPECT_TRUE(ec);
}

TEST(Service, WebSocketAnswersEveryKeepaliveAfterWhatCameBefore) {
  User u = fresh_user();
  WsClient c;
  // A keepalive is recognised by type "ping" and is answered with Pong even before any start.
  const json ping = {{"header", {{"task_id", "x"}}}, {"payload", json::object()}, {"type", "ping"}};
  c.send(ping);
  EXPECT_EQ(c.read()["header"]["name"], "Pong");
  // The answer follows the reply to the start sent before it.
  c.send(start_message(u, "trans_" + util::uuid4(), u.token));
  // The ping sent right after the start is answered only after TranscriptionStarted, so replies
  // keep request order.
  c.send(ping);
  EXPECT_EQ(c.read()["header"]["name"], "TranscriptionStarted");
  EXPECT_EQ(c.read()["header"]["name"], "Pong");
  // Audio frames are not taken for keepalives.
  c.send({{"header", {{"name", "TranscriptionAudioPush"}}},
          {"payload", {{"audio", base64(std::string(640, '\0'))}}}});
  // The audio push gets no reply, so the next message read is the Pong.
  c.send(ping);
  EXPECT_EQ(c.read()["header"]["name"], "Pong");
}
