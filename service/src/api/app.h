#pragma once
// The API server, product web site stand-in and update file host of lexora-service, as one
// request handler. The network layer (http/server.h) turns Beast messages into Request and back.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/message.h"
#include "auth/code_store.h"
#include "db/database.h"

namespace lexora::api {

// One sentence recognised in an uploaded file.
struct FileSentence {
  std::string text;
  std::int64_t begin_ms = 0;
  std::int64_t end_ms = 0;
};
// Transcribes 16 kHz mono PCM in the given language; throws on failure.
using FileRecognizer =
    std::function<std::vector<FileSentence>(const std::vector<std::int16_t>& pcm16k, const std::string& language)>;
// Translates one sentence; throws on failure.
using Translator = std::function<std::string(const std::string& text, const std::string& from, const std::string& to)>;

struct Options {
  std::filesystem::path data_dir;
  std::string public_origin;  // "http://127.0.0.1:17380": absolute addresses this service hands out
  bool print_codes = false;   // also print sign-in codes to standard output
  std::int64_t code_ttl_seconds = auth::CodeStore::kDefaultTtlSeconds;
};

class App {
 public:
  App(Options options, db::Database& db);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Response handle(const Request& req);

  void set_public_origin(std::string origin);
  void set_recognizer(FileRecognizer r) { recognizer_ = std::move(r); }
  void set_translator(Translator t) { translator_ = std::move(t); }
  // Languages (base codes) whose speech the live stream transcribes; the language list marks them.
  void set_live_speech_languages(std::vector<std::string> codes) { live_speech_languages_ = std::move(codes); }

  // Largest body accepted for a request to this path.
  static std::size_t body_limit(std::string_view path);
  // Whether the handler of `path` moves megabytes (stores a part, assembles an upload): the
  // server runs those apart from the quick API replies.
  static bool is_bulk(std::string_view path);

  // Writes one line to the service log (data_dir/service.log) and standard error.
  void log(std::string_view line);

 private:
  struct Ctx {
    const Request& req;
    std::int64_t uid = 0;
    json body;  // parsed JSON body, when the route takes one
  };
  using Handler = Response (App::*)(Ctx&);
  struct Route {
    std::string method;
    std::string path;
    bool auth;
    bool json_body;
    Handler fn;
  };

  std::optional<std::int64_t> identify(const Request& req);
  std::string issue_token(std::int64_t uid);
  json user_json(std::int64_t uid, const std::string& token);
  std::optional<std::int64_t> find_or_create_user(const std::string& email, const std::string& provider,
                                                  const std::string& name);

  // accounts
  Response login_with_email(Ctx&);
  Response login(Ctx&);
  Response set_name(Ctx&);
  Response language_list(Ctx&);
  Response audio_time(Ctx&);
  // records
  Response record_list(Ctx&);
  Response record_detail(Ctx&);
  Response record_update(Ctx&);
  Response record_sentences(Ctx&);
  Response record_delete(Ctx&);
  Response record_share(Ctx&);
  Response share_page(const Request&);
  // AI
  Response summary_task(Ctx&);
  Response summary_result(Ctx&);
  Response chat(Ctx&);
  // speakers
  Response speaker_bind(Ctx&);
  Response speaker_unbind(Ctx&);
  Response speaker_delete(Ctx&);
  Response speaker_list(Ctx&);
  // uploads and media tasks
  Response upload_init(Ctx&);
  Response upload_url(Ctx&);
  Response upload_part(Ctx&);
  Response upload_complete(Ctx&);
  Response upload_status(Ctx&);
  Response upload_abort(Ctx&);
  Response upload_file(const Request&);
  Response media_submit(Ctx&);
  Response media_status(Ctx&);
  // web site and files
  Response signin_page(const Request&);
  Response signin_provider(Ctx&);
  Response update_file(const Request&);

  json record_json(std::int64_t record_id, bool detail);
  std::optional<std::int64_t> owned_record(std::int64_t uid, const std::string& parent_id);
  std::vector<std::string> transcript_sentences(std::int64_t record_id);
  std::string public_origin();
  static std::string parent_id_of(const json& body);
  void run_summary(std::int64_t record_id, std::string template_id, std::string lang);
  // Start, in milliseconds, of the first sentence of the user's latest record that holds
  // `passage` or lies inside it (a passage may run over several unpunctuated sentences).
  std::optional<std::int64_t> passage_time(std::int64_t uid, const std::string& passage);
  void run_media_task(std::int64_t job);
  void post(std::function<void()> job);
  void worker_loop();

  Options opt_;
  db::Database& db_;
  auth::CodeStore codes_;
  auth::CodeStore provider_tokens_;
  std::vector<Route> routes_;
  FileRecognizer recognizer_;
  Translator translator_;
  std::vector<std::string> live_speech_languages_;
  std::mutex origin_mu_;
  std::mutex log_mu_;

  std::mutex jobs_mu_;
  std::condition_variable jobs_cv_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace lexora::api
