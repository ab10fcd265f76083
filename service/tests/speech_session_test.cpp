// The speech-stream state machine with a scripted recogniser: message order, ids, time fields,
// errors and the record it writes.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <nlohmann/json.hpp>

#include "speech/speech_session.h"
#include "speech_test_support.h"

namespace lexora::speech {
namespace {

using json = nlohmann::json;
using Kind = RecognitionEvent::Kind;

// The session under test is given this key and secret, and start_message signs with the same
// secret, so an unmodified start passes the key and signature checks.
constexpr char kAppKey[] = "test-app-key";
constexpr char kSecret[] = "test-app-secret-0123456789abcdefghij";

// Emits scripted events once enough audio has been fed; keeps every sample it saw.
struct Script {
  // at_samples counts the samples fed since the recogniser was created or last reset; the step's
  // event is released by the first feed that reaches that count.
  struct Step {
    std::int64_t at_samples;
    RecognitionEvent event;
  };
  // Shared by every recogniser the engine creates; released steps are popped, so a later task
  // needs a freshly assigned list.
  std::deque<Step> steps;
  // Handed out by the next finish call and then cleared, so only the first finish sees them.
  std::vector<RecognitionEvent> on_finish;
  std::string language = "en";
  // Every sample any recogniser was fed, in order, so tests can check decoding and confirm that
  // audio was dropped.
  std::vector<std::int16_t> heard;
  int resets = 0;
};

// Replays a Script: events come out when the fed sample count crosses their threshold, not by any
// clock.
class ScriptedRecognizer final : public Recognizer {
 public:
  explicit ScriptedRecognizer(Script& s) : s_(s) {}
  void feed(std::span<const std::int16_t> samples, std::vector<RecognitionEvent>& out) override {
    s_.heard.insert(s_.heard.end(), samples.begin(), samples.end());
    fed_ += static_cast<std::int64_t>(samples.size());
    // Releases every due step in queue order, so several steps with the same threshold come out in
    // one feed; with steps at 960 and 1600 and 320-sample chunks, the first fires on the third
    // chunk and the second on the fifth.
    while (!s_.steps.empty() && s_.steps.front().at_samples <= fed_) {
      out.push_back(s_.steps.front().event);
      s_.steps.pop_front();
    }
  }
  void finish(std::vector<RecognitionEvent>& out) override {
    out.insert(out.end(), s_.on_finish.begin(), s_.on_finish.end());
    s_.on_finish.clear();
  }
  void reset() override {
    // Restarting the count is why the second task's steps at 320 and 640 fire on its first and
    // second chunks.
    fed_ = 0;
    ++s_.resets;
  }
  std::string language() const override { return s_.language; }

 private:
  Script& s_;
  std::int64_t fed_ = 0;
};

// Every recogniser it creates shares the one Script, so tests can script events without knowing
// when the session creates or replaces recognisers.
class ScriptedEngine final : public RecognizerEngine {
 public:
  explicit ScriptedEngine(Script& s) : s_(s) {}
  std::unique_ptr<Recognizer> create() override { return std::make_unique<ScriptedRecognizer>(s_); }
  RecognizerMode mode() const override { return RecognizerMode::kGrammar; }
  std::string describe() const override { return "scripted"; }

 private:
  Script& s_;
};

class TagTranslator final : public Translator {
 public:
  std::string translate(const std::string& text, const std::string& from, const std::string& to) override {
    // The result names the language pair, so a test can read the direction of translation from the
    // text alone, as in en>es:Hello world.
    return from + ">" + to + ":" + text;
  }
  bool has_pair(const std::string&, const std::string&) const override { return true; }
};

// Keeps every opened record and saved sentence in memory and outlives make_session, so one Sink
// stands for the stored record across connections.
struct Sink final : LiveRecordSink {
  std::vector<db::LiveRecordStart> opens;
  std::vector<db::LiveSentence> sentences;
  std::vector<std::string> sentence_uids;
  double duration = 0;
  // When set, open reports failure, which the session answers with kForbiddenRecord.
  bool refuse = false;
  bool open(const db::LiveRecordStart& s) override {
    opens.push_back(s);
    return !refuse;
  }
  bool save_sentence(std::string_view uid, const db::LiveSentence& s) override {
    sentences.push_back(s);
    sentence_uids.emplace_back(uid);
    return true;
  }
  bool add_duration(std::string_view, std::string_view, double seconds) override {
    duration += seconds;
    return true;
  }
  // Returns the highest stored id under this parent, or 0 when there is none; a new session
  // numbers on from here, which is why the reconnect test's third sentence gets id 3.
  std::int64_t last_sentence_id(std::string_view, std::string_view parent_id) override {
    std::int64_t id = 0;
    for (auto& x : sentences)
      if (x.parent_id == parent_id) id = std::max(id, x.sentence_id);
    return id;
  }
};

class SessionTest : public ::testing::Test {
 protected:
  Script script;
  Sink sink;
  // Every frame the session sent, parsed; parsing throws on a frame that isn't JSON, which fails
  // the test.
  std::vector<json> sent;
  std::vector<std::pair<int, std::string>> closes;
  // Seconds reported through add_used_time, in call order.
  std::vector<std::int64_t> used;
  std::unique_ptr<SpeechSession> session;

  void SetUp() override { make_session(); }

  // Replaces the session but keeps script, sink and the recorded vectors, which is how tests act
  // out a client reconnecting; only uid 42 with token tok-42 authenticates, and the clock is fixed
  // so that create_time_ms can be checked exactly.
  void make_session() {
    SpeechSessionDeps d;
    d.send = [this](std::string frame) { sent.push_back(json::parse(frame)); };
    d.close = [this](std::uint16_t code, std::string reason) { closes.emplace_back(code, reason); };
    d.authenticate = [](std::string_view uid, std::string_view token) { return uid == "42" && token == "tok-42"; };
    d.app_key = kAppKey;
    d.app_secret = kSecret;
    d.add_used_time = [this](std::string_view uid, std::int64_t s) {
      EXPECT_EQ(uid, "42");
      used.push_back(s);
    };
    d.records = &sink;
    d.recognizers = std::make_shared<ScriptedEngine>(script);
    d.translator = std::make_shared<TagTranslator>();
    d.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    session = std::make_unique<SpeechSession>(std::move(d));
  }

  // The defaults are a signed PCM start from en to es, with translation on and speaker labels off;
  // overrides replace top-level payload keys, and start_frame computes sig from app_key, to,
  // timestamp and nonce unless the overrides supply one.
  static json start_message(const std::string& task_id, json overrides = json::object()) {
    json p = {{"app_key", kAppKey}, {"app_name", "web"}, {"from", "en"}, {"to", "es"},
              {"format", "pcm"}, {"timestamp", 1700000000}, {"translate_result", 1},
              {"page_operate_id", "trans_0000"}, {"uid", "42"}, {"token", "tok-42"}, {"scene", 4},
              {"install_id", "inst"}, {"nonce", "ab12"}, {"speaker_diarization", 0}};
    p.update(overrides);
    return test_support::start_frame(task_id, std::move(p), kSecret);
  }

  void text(const json& msg) { session->on_text(msg.dump()); }
  void start(const std::string& task_id, json overrides = json::object()) { text(start_message(task_id, overrides)); }
  // Samples go out as little-endian bytes in base64, the form the session decodes.
  void push_pcm(const std::vector<std::int16_t>& samples, const std::string& task_id = "t1") {
    text({{"header", {{"task_id", task_id}, {"name", "TranscriptionAudioPush"}}},
          {"payload", {{"audio", test_support::base64(test_support::pcm_bytes(samples))}}}});
  }
  // Each chunk is 320 samples of constant 100, which is 20 ms at 16000 samples per second; 30
  // chunks make 9600 samples, or 0.6 s.
  void push_chunks(int n, const std::string& task_id = "t1") {
    for (int i = 0; i < n; ++i) push_pcm(std::vector<std::int16_t>(320, 100), task_id);
  }
  void stop(const std::string& task_id = "t1") {
    text({{"header", {{"task_id", task_id}, {"name", "StopTranscription"}}}, {"payload", json::object()}});
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& m : sent) out.push_back(m["header"]["name"]);
    return out;
  }
  const json& last() const { return sent.back(); }
};

TEST(PrimarySubtag, DropsRegionAndScriptAndLowerCases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"en-US", "en"}, {"EN_gb", "en"}, {"zh-Hans-CN", "zh"}, {"es", "es"}, {"", ""}};
  for (const auto& [code, want] : cases) EXPECT_EQ(primary_subtag(code), want) << code;
}

TEST(SpeechSignature, JoinsFiveFieldsWithAmpersandsAndHashesWithMd5) {
  // Reference values from md5sum over the same texts.
  EXPECT_EQ(speech_signature("ak12", "en", "1700000000", "secret", "ab12"), "f2ceb8e6054cc524ec57326f09785c60");
  // The empty target and nonce still take their places in the joined text, which gives a different
  // digest.
  EXPECT_EQ(speech_signature("ak12", "", "1700000000", "secret", ""), "812cc259bd96428881e7766544fcd085");
}

TEST_F(SessionTest, OneTaskStreamsSentencesInOrderAndStoresThem) {
  // With 320-sample chunks these fire on chunks 3, 5, 6, 10, 15, 20 and 30, so the 30 chunks
  // pushed below release all of them.
  script.steps = {
      {960, {Kind::kBegin, "hello", 100, 160}},
      {1600, {Kind::kPartial, "hello world", 100, 300}},
      {1920, {Kind::kPartial, "hello world", 100, 320}},  // unchanged text: no message
      {3200, {Kind::kEnd, "hello world", 100, 500}},
      {4800, {Kind::kBegin, "good", 700, 820}},
      {6400, {Kind::kEnd, "good morning", 700, 1000}},
      {9600, {Kind::kSilence, "", 1000, 3000}},
  };
  start("t1");
  ASSERT_EQ(names(), std::vector<std::string>{"TranscriptionStarted"});
  EXPECT_EQ(last()["header"]["task_id"], "t1");
  ASSERT_EQ(sink.opens.size(), 1u);
  // The record is keyed by page_operate_id, and the task id is kept as real_time_id.
  EXPECT_EQ(sink.opens[0].parent_id, "trans_0000");
  EXPECT_EQ(sink.opens[0].real_time_id, "t1");
  EXPECT_EQ(sink.opens[0].uid, "42");
  EXPECT_EQ(sink.opens[0].to, "es");

  push_chunks(30);  // 9600 samples = 0.6 s
  stop();
  // The unchanged partial at 1920 yields no message, and the stop adds TranscriptionCompleted
  // after the silence notice.
  EXPECT_EQ(names(), (std::vector<std::string>{"TranscriptionStarted", "SentenceBegin", "TranscriptionResultChanged",
                                               "SentenceEnd", "SentenceBegin", "SentenceEnd",
                                               "SilenceStopTranscription", "TranscriptionCompleted"}));
  for (auto& m : sent) EXPECT_EQ(m["header"]["task_id"], "t1");

  const json& begin = sent[1]["payload"];
  EXPECT_EQ(begin["sentence_id"], 1);
  EXPECT_EQ(begin["result"], "hello");
  EXPECT_EQ(begin["translate"], 1);
  EXPECT_EQ(begin["source_language"], "en");
  EXPECT_EQ(begin["target_language"], "es");
  EXPECT_EQ(begin["sentence_begin_at"], 100);
  EXPECT_EQ(begin["sentence_end_at"], 160);
  // speaker_diarization is 0 in the default start, so no speaker field appears.
  EXPECT_FALSE(begin.contains("speaker_origin_id"));

  const json& end = sent[3]["payload"];
  EXPECT_EQ(end["sentence_id"], 1);
  // A finished sentence reads as a sentence; the partials before it went out as heard.
  EXPECT_EQ(end["result"], "Hello world. ");
  EXPECT_EQ(end["translate_result"], "en>es:Hello world. ");
  EXPECT_EQ(end["sentence_begin_at"], 100);
  EXPECT_EQ(end["sentence_end_at"], 500);
  // Duration is end minus begin: 500 - 100 = 400.
  EXPECT_EQ(end["sentence_duration"], 400);
  EXPECT_EQ(sent[5]["payload"]["sentence_id"], 2);

  ASSERT_EQ(sink.sentences.size(), 2u);
  const auto& s1 = sink.sentences[0];
  EXPECT_EQ(s1.parent_id, "trans_0000");
  EXPECT_EQ(s1.task_id, "t1");
  EXPECT_EQ(s1.sentence_id, 1);
  EXPECT_EQ(s1.text, "Hello world. ");
  EXPECT_EQ(s1.result, "en>es:Hello world. ");
  EXPECT_EQ(s1.need_translate, 1);
  EXPECT_EQ(s1.from, "en");
  EXPECT_EQ(s1.to, "es");
  EXPECT_EQ(s1.begin_at_ms, 100);
  EXPECT_EQ(s1.end_at_ms, 500);
  EXPECT_EQ(s1.create_time_ms, 1'700'000'000'000);
  EXPECT_TRUE(s1.new_paragraph);  // first sentence of a task
  EXPECT_FALSE(sink.sentences[1].new_paragraph);
  EXPECT_EQ(sink.sentence_uids[0], "42");
  // The stored duration is the audio fed, in seconds: 9600 / 16000 = 0.6.
  EXPECT_DOUBLE_EQ(sink.duration, 0.6);
  EXPECT_FALSE(session->task_running());
}

TEST_F(SessionTest, RestartOnTheSameConnectionContinuesIdsAndOpensAParagraph) {
  script.steps = {{320, {Kind::kEnd, "one", 0, 20}}};
  start("aitranslateweb@first");
  push_chunks(1, "aitranslateweb@first");
  stop("aitranslateweb@first");
  // The first task emptied the queue, so the second task gets its own steps, counted from zero
  // again.
  script.steps = {{320, {Kind::kEnd, "two", 0, 20}}, {640, {Kind::kEnd, "three", 20, 40}}};
  start("second", {{"to", "fr"}, {"translate_result", 0}});
  EXPECT_EQ(last()["header"]["name"], "TranscriptionStarted");
  EXPECT_EQ(last()["header"]["task_id"], "second");
  push_chunks(2, "second");
  stop("second");

  ASSERT_EQ(sink.sentences.size(), 3u);
  // Ids continue across tasks on one connection: the first task used 1, so "two" is 2.
  EXPECT_EQ(sink.sentences[1].sentence_id, 2);
  EXPECT_EQ(sink.sentences[1].task_id, "second");
  // The first sentence of the new task opens a paragraph even though the record already has one.
  EXPECT_TRUE(sink.sentences[1].new_paragraph);
  EXPECT_FALSE(sink.sentences[2].new_paragraph);
  EXPECT_EQ(sink.sentences[1].need_translate, 0);
  EXPECT_EQ(sink.sentences[1].result, "");
  // Times restart with each task's audio.
  EXPECT_EQ(sink.sentences[1].begin_at_ms, 0);
  // The second task's open is expected to carry the first task's id as real_time_id and an empty
  // target, since its translation is off.
  ASSERT_EQ(sink.opens.size(), 2u);
  EXPECT_EQ(sink.opens[1].real_time_id, "aitranslateweb@first");
  EXPECT_EQ(sink.opens[1].to, "");
  EXPECT_GE(script.resets, 1);
  const auto n = names();
  EXPECT_EQ(std::count(n.begin(), n.end(), "TranscriptionCompleted"), 2);
  // A translation-off sentence carries translate 0 and an empty translation.
  for (auto& m : sent) {
    if (m["header"]["name"] == "SentenceEnd" && m["header"]["task_id"] == "second") {
      EXPECT_EQ(m["payload"]["translate"], 0);
      EXPECT_EQ(m["payload"]["translate_result"], "");
    }
  }
}

TEST_F(SessionTest, ADroppedConnectionContinuesTheRecordOnANewConnection) {
  script.steps = {{320, {Kind::kEnd, "before", 0, 20}}, {640, {Kind::kPartial, "cut", 20, 40}}};
  start("aitranslateweb@first");
  push_chunks(2, "aitranslateweb@first");
  // This is set only after the pushes, so only the close turns the pending "cut" partial into a
  // stored sentence.
  script.on_finish = {{Kind::kEnd, "cut", 20, 40}};
  session->on_close();  // the connection drops mid-sentence: what was heard is stored
  make_session();       // the client's new connection, same record, new task
  script.steps = {{320, {Kind::kEnd, "after", 0, 20}}};
  start("second");
  EXPECT_EQ(last()["header"]["name"], "TranscriptionStarted");
  push_chunks(1, "second");
  stop("second");

  ASSERT_EQ(sink.sentences.size(), 3u);
  for (auto& x : sink.sentences) EXPECT_EQ(x.parent_id, "trans_0000");
  EXPECT_EQ(sink.sentences[2].text, "After. ");
  EXPECT_EQ(sink.sentences[2].task_id, "second");
  // Numbered after the first connection's sentences, so no id repeats within the record.
  EXPECT_EQ(sink.sentences[2].sentence_id, 3);
  EXPECT_TRUE(sink.sentences[2].new_paragraph);
}

TEST_F(SessionTest, RejectedStartsReportTheCauseAndClose) {
  struct Case {
    const char* name;
    json overrides;
    int code;
  };
  // The third case signs with en as the target while the payload asks for es, so a valid digest
  // over the wrong fields is refused like a wrong one; the last case pairs tok-42 with uid 43,
  // which authenticate rejects.
  const std::vector<Case> cases = {
      {"unknown app key", {{"app_key", "other-key"}}, status::kUnknownAppKey},
      {"wrong signature", {{"sig", "0123456789abcdef0123456789abcdef"}}, status::kBadSignature},
      {"signature over another target", {{"sig", speech_signature(kAppKey, "en", "1700000000", kSecret, "ab12")}},
       status::kBadSignature},
      {"wrong token", {{"token", "stolen"}}, status::kBadToken},
      {"token of another user", {{"uid", "43"}}, status::kBadToken},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sink and the vectors outlive make_session, so they are cleared for each case.
    sent.clear();
    closes.clear();
    sink.opens.clear();
    make_session();
    start("t1", c.overrides);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(last()["header"]["name"], "TaskFailed");
    EXPECT_EQ(last()["header"]["status"], c.code);
    EXPECT_EQ(last()["header"]["task_id"], "t1");
    ASSERT_EQ(closes.size(), 1u);
    // 1008 is the WebSocket policy-violation close code.
    EXPECT_EQ(closes[0].first, 1008);
    EXPECT_TRUE(sink.opens.empty());
    // Nothing more is answered on a refused connection.
    start("t2");
    push_chunks(1);
    // Still the single TaskFailed: the refused session ignores both the start and the audio.
    EXPECT_EQ(sent.size(), 1u);
    EXPECT_FALSE(session->task_running());
  }
}

TEST_F(SessionTest, BadInputGetsAnErrorAndTheConnectionKeepsWorking) {
  struct Case {
    const char* name;
    std::string frame;
    int code;
  };
  // Removes the field after start_message has signed, so the missing field is the only thing
  // wrong.
  auto start_without = [](const char* key) {
    json m = start_message("t9");
    m["payload"].erase(key);
    return m.dump();
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"header\": ", status::kInvalidMessage},
      {"JSON array", "[1,2]", status::kInvalidMessage},
      {"no header", R"({"payload":{}})", status::kInvalidMessage},
      {"name not a string", R"({"header":{"name":5}})", status::kInvalidMessage},
      {"payload not an object", R"({"header":{"name":"StopTranscription"},"payload":[]})", status::kInvalidField},
      {"unknown name", R"({"header":{"name":"Dance"},"payload":{}})", status::kUnknownMessage},
      {"audio before start", R"({"header":{"name":"TranscriptionAudioPush"},"payload":{"audio":"AAAA"}})",
       status::kNoTask},
      {"stop without task", R"({"header":{"name":"StopTranscription"},"payload":{}})", status::kNoTask},
      {"start without uid", start_without("uid"), status::kInvalidField},
      {"start without sig", start_without("sig"), status::kInvalidField},
      {"start with a bad format", start_message("t9", {{"format", "mp3"}}).dump(), status::kInvalidField},
      {"start with a string timestamp", start_message("t9", {{"timestamp", "1700000000"}, {"sig", "x"}}).dump(),
       status::kInvalidField},
      {"start with translate_result 2", start_message("t9", {{"translate_result", 2}}).dump(), status::kInvalidField},
      {"start without task id", start_message("").dump(), status::kInvalidField},
  };
  // Each frame goes to the same session, which must answer each one with exactly one TaskFailed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    session->on_text(c.frame);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(last()["header"]["name"], "TaskFailed");
    EXPECT_EQ(last()["header"]["status"], c.code);
    EXPECT_FALSE(last()["header"]["status_text"].get<std::string>().empty());
  }
  // A binary frame gets kBinaryFrame but, unlike a refused start, does not close the connection.
  session->on_binary("\x01\x02");
  EXPECT_EQ(last()["header"]["status"], status::kBinaryFrame);
  EXPECT_TRUE(closes.empty());

  // Still usable: a correct start works, and a second start while it runs is refused.
  sent.clear();
  start("t1");
  EXPECT_EQ(last()["header"]["name"], "TranscriptionStarted");
  start("t2");
  EXPECT_EQ(last()["header"]["name"], "TaskFailed");
  EXPECT_EQ(last()["header"]["status"], status::kTaskRunning);
  // The refused start leaves the running task's id unchanged.
  EXPECT_EQ(session->task_id(), "t1");

  // Broken audio is reported once per task and dropped; good audio still reaches the recogniser.
  sent.clear();
  for (const char* audio : {"not base64!", "AAA", "AA=="}) {  // "AA==" is one byte: half a sample
    text({{"header", {{"name", "TranscriptionAudioPush"}}}, {"payload", {{"audio", audio}}}});
  }
  // Three bad pushes give one error, because the report is made only once per task.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(last()["header"]["status"], status::kInvalidAudio);
  push_chunks(1);
  // Only the 320 good samples arrived, so nothing from the bad pushes reached the recogniser.
  EXPECT_EQ(script.heard.size(), 320u);
  // Keepalives and time reports are accepted without an answer.
  text({{"header", {{"task_id", "t1"}}}, {"payload", json::object()}, {"type", "ping"}});
  text({{"header", {{"name", "TranscriptionStatusChanged"}}}, {"payload", {{"total_conversation_time", 7}}}});
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(SessionTest, RecordOfAnotherUserIsRefused) {
  sink.refuse = true;
  start("t1");
  EXPECT_EQ(last()["header"]["name"], "TaskFailed");
  EXPECT_EQ(last()["header"]["status"], status::kForbiddenRecord);
  EXPECT_FALSE(session->task_running());
  // No task is running, so this audio is not fed.
  push_chunks(1);
  EXPECT_TRUE(script.heard.empty());
}

TEST_F(SessionTest, PcmSamplesArriveLittleEndianAndCountAsUsedTime) {
  start("t1");
  // Covers both int16 extremes and a value whose two bytes differ, so a byte-order mix-up would
  // show.
  push_pcm({1, -1, 0x1234, -32768, 32767});
  EXPECT_EQ(script.heard, (std::vector<std::int16_t>{1, -1, 0x1234, -32768, 32767}));
  script.heard.clear();
  // 180 chunks of 320 samples are 57600 samples, or 3.6 s at 16 kHz.
  push_chunks(50 * 3 + 30);  // 3.6 s
  text({{"header", {{"name", "TranscriptionStatusChanged"}}}, {"payload", {{"total_conversation_time", 3}}}});
  // The time report is expected to charge 3 whole seconds.
  EXPECT_EQ(used, std::vector<std::int64_t>{3});
  session->on_close();  // the remaining 0.6 s (and 5 samples) round to one more second
  EXPECT_EQ(used, (std::vector<std::int64_t>{3, 1}));
}

TEST_F(SessionTest, ClosingMidSentenceStoresWhatWasHeardWithoutAnswering) {
  script.steps = {{320, {Kind::kBegin, "unfinished", 0, 20}}};
  script.on_finish = {{Kind::kEnd, "unfinished thought", 0, 40}};
  start("t1");
  // 640 samples, the 0.04 s stored as duration below.
  push_chunks(2);
  size_t before = sent.size();
  session->on_close();
  EXPECT_EQ(sent.size(), before);
  ASSERT_EQ(sink.sentences.size(), 1u);
  EXPECT_EQ(sink.sentences[0].text, "Unfinished thought. ");
  EXPECT_DOUBLE_EQ(sink.duration, 0.04);
  // A start after the close draws no answer.
  session->on_text(start_message("t2").dump());
  EXPECT_EQ(sent.size(), before);
}

TEST_F(SessionTest, LanguagesFollowTheRecogniserAndTwoWayMode) {
  struct Case {
    const char* name;
    std::string recogniser, from, to;
    int dual;
    std::string source, target, translation;
  };
  // In the two-way case with speech in the target, the request is es to en but the recogniser
  // hears en, so source and target come out as en and es; with an empty recogniser language, the
  // requested from, zh, is used.
  const std::vector<Case> cases = {
      {"one way", "en", "en", "es", 0, "en", "es", "en>es:Hi. "},
      {"two way, speech in the source", "en", "en", "es", 1, "en", "es", "en>es:Hi. "},
      {"two way, speech in the target", "en", "es", "en", 1, "en", "es", "en>es:Hi. "},
      {"recogniser without words", "", "zh", "en", 0, "zh", "en", "zh>en:Hi\xe3\x80\x82"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sent.clear();
    make_session();
    script.language = c.recogniser;
    // Fires on the only chunk pushed, so the last frame is that sentence's end.
    script.steps = {{320, {Kind::kEnd, "hi", 0, 20}}};
    json o = {{"from", c.from}, {"to", c.to}, {"dual_language_recognition", c.dual}};
    o["sig"] = speech_signature(kAppKey, c.to, "1700000000", kSecret, "ab12");
    start("t1", o);
    push_chunks(1);
    ASSERT_EQ(names().back(), "SentenceEnd");
    const json& p = last()["payload"];
    EXPECT_EQ(p["source_language"], c.source);
    EXPECT_EQ(p["target_language"], c.target);
    EXPECT_EQ(p["translate_result"], c.translation);
  }
}

TEST_F(SessionTest, ASourceLanguageWithoutARecogniserIsRefusedAndTheConnectionStaysUsable) {
  script.language = "en";
  struct Case {
    const char* name;
    std::string from, to;
    int dual;
  };
  // Each case asks for a source the English recogniser doesn't hear; the two-way case fails as
  // well, although either side could be the source.
  for (const Case& c : {Case{"Chinese", "zh", "en", 0}, Case{"Spanish one way to English", "es", "en", 0},
                        Case{"two way between languages it cannot hear", "zh-CN", "ja", 1}}) {
    SCOPED_TRACE(c.name);
    sent.clear();
    json o = {{"from", c.from}, {"to", c.to}, {"dual_language_recognition", c.dual}};
    o["sig"] = speech_signature(kAppKey, c.to, "1700000000", kSecret, "ab12");
    start("t1", o);
    ASSERT_EQ(names(), std::vector<std::string>{"TaskFailed"});
    EXPECT_EQ(last()["header"]["status"], status::kLanguageUnavailable);
    EXPECT_EQ(last()["header"]["task_id"], "t1");
    const std::string why = last()["header"]["status_text"];
    EXPECT_NE(why.find("not available on this service"), std::string::npos) << why;
    EXPECT_NE(why.find(c.from), std::string::npos) << why;
    EXPECT_FALSE(session->task_running());
  }
  // Nothing was recorded and the connection was not closed: English starts on it.
  EXPECT_TRUE(sink.opens.empty());
  EXPECT_TRUE(closes.empty());
  sent.clear();
  start("t2");
  EXPECT_EQ(names(), std::vector<std::string>{"TranscriptionStarted"});
}

// A voiced sound: a pitch with its first harmonics, like a vowel.
std::vector<std::int16_t> voice(double pitch_hz, double seconds) {
  // Makes seconds * 16000 samples; harmonics h = 1 to 4 with amplitude 1/h sum to at most 1 + 1/2
  // + 1/3 + 1/4, about 2.08, so 6000 times that stays near 12500, inside int16.
  std::vector<std::int16_t> out(static_cast<size_t>(seconds * 16000));
  for (size_t i = 0; i < out.size(); ++i) {
    double t = static_cast<double>(i) / 16000.0, v = 0;
    for (int h = 1; h <= 4; ++h) v += std::sin(2 * M_PI * pitch_hz * h * t) / h;
    out[i] = static_cast<std::int16_t>(6000 * v);
  }
  return out;
}

// Each step falls on a second boundary, because each voice is 16000 samples, pushed as 50 slices
// of 320.
TEST_F(SessionTest, SpeakerLabelsTellVoicesApartByPitch) {
  // Low voice, high voice, low voice again, then a sentence without voiced sound.
  script.steps = {{16000, {Kind::kEnd, "a", 0, 1000}},
                  {32000, {Kind::kBegin, "b", 1000, 1100}},
                  {32000, {Kind::kEnd, "b", 1000, 2000}},
                  {48000, {Kind::kEnd, "c", 2000, 3000}},
                  {64000, {Kind::kEnd, "d", 3000, 4000}}};
  start("t1", {{"speaker_diarization", 1}});
  // 115 and 120 Hz are close and are expected to share speaker 1, while 230 Hz, an octave up, is
  // speaker 2.
  for (double pitch : {115.0, 230.0, 120.0}) {
    auto v = voice(pitch, 1.0);
    for (size_t off = 0; off < v.size(); off += 320) push_pcm({v.begin() + static_cast<long>(off), v.begin() + static_cast<long>(off + 320)});
  }
  // A constant 100 has no pitch, and sentence d is expected to keep speaker 1.
  push_chunks(50);  // quiet hum without pitch
  std::vector<std::string> ends, begins;
  for (auto& m : sent) {
    if (m["header"]["name"] == "SentenceEnd") ends.push_back(m["payload"]["speaker_origin_id"]);
    if (m["header"]["name"] == "SentenceBegin") begins.push_back(m["payload"]["speaker_origin_id"]);
  }
  EXPECT_EQ(ends, (std::vector<std::string>{"1", "2", "1", "1"}));
  ASSERT_EQ(sink.sentences.size(), 4u);
  EXPECT_EQ(sink.sentences[1].speaker_origin_id, "2");
  EXPECT_EQ(sink.sentences[1].speaker_origin_name, "Speaker 2");
  EXPECT_EQ(sink.sentences[1].speaker_origin_abbr, "S2");
  EXPECT_FALSE(sink.sentences[1].speaker_origin_color.empty());
  EXPECT_NE(sink.sentences[1].speaker_origin_color, sink.sentences[0].speaker_origin_color);
  // A running sentence shows the last speaker until its end decides.
  EXPECT_EQ(begins.at(1), "1");

  // Without speaker labels no speaker fields are sent or stored.
  sent.clear();
  sink.sentences.clear();
  // Ends t1 so that t2 can start; the sink was cleared, so index 0 below is t2's sentence.
  stop();
  script.steps = {{320, {Kind::kEnd, "e", 0, 20}}};
  start("t2", {{"speaker_diarization", 0}});
  push_chunks(1, "t2");
  EXPECT_FALSE(last()["payload"].contains("speaker_origin_id"));
  EXPECT_TRUE(sink.sentences.at(0).speaker_origin_id.empty());
}

TEST_F(SessionTest, LongParagraphsBreakAfterFiftyWords) {
  std::string ten = "one two three four five six seven eight nine ten";
  // One ten-word sentence per chunk, the i-th firing on chunk i + 1.
  for (int i = 0; i < 6; ++i) script.steps.push_back({320 * (i + 1), {Kind::kEnd, ten, 0, 20}});
  start("t1");
  push_chunks(6);
  ASSERT_EQ(sink.sentences.size(), 6u);
  std::vector<bool> breaks;
  // The running word counts are 10, 20, 30, 40, 50 and 60, so the sixth sentence would pass 50 and
  // opens a new paragraph.
  for (auto& s : sink.sentences) breaks.push_back(s.new_paragraph);
  // 50 words fit in one paragraph; the 51st word opens the next.
  EXPECT_EQ(breaks, (std::vector<bool>{true, false, false, false, false, true}));
}

TEST_F(SessionTest, OpusPacketsAreDecodedTo16kHzSamples) {
  test_support::OpusPackets opus;
  start("t1", {{"format", "opus"}});
  std::vector<std::int16_t> original;
  for (int f = 0; f < 25; ++f) {
    std::vector<std::int16_t> frame(320);
    for (int i = 0; i < 320; ++i) {
      double t = static_cast<double>(f * 320 + i) / 16000.0;
      frame[static_cast<size_t>(i)] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * t));
    }
    original.insert(original.end(), frame.begin(), frame.end());
    std::string packet = opus.encode(frame.data());
    EXPECT_EQ(packet.size(), 80u);  // 32 kbit/s CBR, 20 ms
    // Each packet goes in its own push, so the session decodes packet by packet.
    session->on_text(test_support::audio_push("t1", packet));
  }
  // Each packet decodes back to as many samples as it was made from, so the counts match exactly.
  ASSERT_EQ(script.heard.size(), original.size());
  // The decoded tone matches the original once the codec's delay is allowed for.
  double best = 0;
  // Tries delays of 0 to 399 samples and keeps the best normalised correlation; the first 1600
  // samples (0.1 s) are skipped so the encoder's start-up doesn't count, and the 1e-9 keeps the
  // division defined if the output were silent.
  for (int lag = 0; lag < 400; ++lag) {
    double num = 0, a2 = 0, b2 = 0;
    for (size_t i = 1600; i + static_cast<size_t>(lag) < original.size(); ++i) {
      double a = original[i], b = script.heard[i + static_cast<size_t>(lag)];
      num += a * b;
      a2 += a * a;
      b2 += b * b;
    }
    best = std::max(best, num / std::sqrt(a2 * b2 + 1e-9));
  }
  EXPECT_GT(best, 0.9);
  EXPECT_EQ(names(), std::vector<std::string>{"TranscriptionStarted"});  // no decode errors
  // A packet that is not Opus is reported.
  text({{"header", {{"name", "TranscriptionAudioPush"}}}, {"payload", {{"audio", test_support::base64(std::string(3, '\xff'))}}}});
  EXPECT_EQ(last()["header"]["status"], status::kInvalidAudio);
}

}  // namespace
}  // namespace lexora::speech
