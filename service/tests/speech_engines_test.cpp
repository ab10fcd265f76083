// The real engines: pocketsphinx on speech synthesised with espeak-ng, the energy fallback,
// Apertium, and a whole session streaming that speech as PCM and as Opus.
#include <gtest/gtest.h>
#include <opus.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "speech/recognizer.h"
#include "speech/speech_session.h"
#include "speech/translator.h"

namespace lexora::speech {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = RecognitionEvent::Kind;

const std::vector<std::string> kSentences = {
    "good morning everyone",
    "please send me the report",
    "we need to finish the project this week",
};
constexpr double kLeadSeconds = 0.5;
constexpr double kGapSeconds = 1.2;

fs::path temp_dir() {
  struct Dir {
    fs::path path;
    Dir() {
      std::string tmpl = (fs::temp_directory_path() / "lexora-speech-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) std::abort();
      path = tmpl;
    }
    ~Dir() {
      std::error_code ec;
      fs::remove_all(path, ec);
    }
  };
  static Dir dir;
  return dir.path;
}

std::vector<std::int16_t> read_raw(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::int16_t> out(bytes.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    auto lo = static_cast<unsigned char>(bytes[2 * i]);
    auto hi = static_cast<unsigned char>(bytes[2 * i + 1]);
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }
  return out;
}

// 16 kHz mono speech of one sentence, made with espeak-ng and sox.
std::vector<std::int16_t> synthesise(const std::string& sentence, int index, const std::string& voice = "en-us") {
  fs::path wav = temp_dir() / ("s" + std::to_string(index) + ".wav");
  fs::path raw = temp_dir() / ("s" + std::to_string(index) + ".raw");
  std::string cmd = "espeak-ng -v " + voice + " -s 150 -w '" + wav.string() + "' '" + sentence + "' && sox '" +
                    wav.string() + "' -r 16000 -c 1 -b 16 -e signed-integer -t raw '" + raw.string() + "'";
  if (std::system(cmd.c_str()) != 0) return {};
  // Trim espeak's own leading and trailing quiet so the spans below are where the voice is.
  auto samples = read_raw(raw);
  auto loud = [](std::int16_t v) { return v > 300 || v < -300; };
  auto first = std::find_if(samples.begin(), samples.end(), loud);
  auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
  if (first >= last) return {};
  return {first, last};
}

struct Speech {
  std::vector<std::int16_t> samples;
  std::vector<std::pair<std::int64_t, std::int64_t>> spans_ms;  // where each sentence is
};

// The test sentences one after another: 0.5 s of silence first, 1.2 s between, 1.2 s at the end.
const Speech& speech() {
  static Speech s = [] {
    Speech out;
    auto silence = [&](double seconds) { out.samples.insert(out.samples.end(), static_cast<size_t>(seconds * 16000), 0); };
    silence(kLeadSeconds);
    for (size_t i = 0; i < kSentences.size(); ++i) {
      auto one = synthesise(kSentences[i], static_cast<int>(i));
      std::int64_t begin = static_cast<std::int64_t>(out.samples.size()) / 16;
      out.samples.insert(out.samples.end(), one.begin(), one.end());
      out.spans_ms.emplace_back(begin, static_cast<std::int64_t>(out.samples.size()) / 16);
      silence(kGapSeconds);
    }
    return out;
  }();
  return s;
}

std::shared_ptr<RecognizerEngine> grammar_engine() {
  static std::shared_ptr<RecognizerEngine> engine = [] {
    fs::path gram = temp_dir() / "test.gram";
    std::ofstream(gram) << make_jsgf(kSentences);
    RecognizerOptions o;
    o.mode = RecognizerMode::kGrammar;
    o.grammar_path = gram.string();
    return make_recognizer_engine(o);
  }();
  return engine;
}

class SpeechEngines : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/share/pocketsphinx/model/en-us/en-us/mdef")) GTEST_SKIP() << "pocketsphinx-en-us missing";
    ASSERT_FALSE(speech().samples.empty()) << "espeak-ng or sox failed";
  }
};

TEST_F(SpeechEngines, GrammarModeStreamsEachSentenceExactlyWithItsPosition) {
  auto engine = grammar_engine();
  ASSERT_EQ(engine->mode(), RecognizerMode::kGrammar);
  auto rec = engine->create();
  EXPECT_EQ(rec->language(), "en");
  std::vector<RecognitionEvent> events;
  const auto& s = speech().samples;
  for (size_t off = 0; off < s.size(); off += 320) {
    rec->feed(std::span(s).subspan(off, std::min<size_t>(320, s.size() - off)), events);
  }
  rec->finish(events);
  std::vector<std::string> finals;
  std::vector<RecognitionEvent> ends;
  int begins = 0;
  int silences = 0;
  for (auto& e : events) {
    if (e.kind == Kind::kBegin) {
      ++begins;
      EXPECT_EQ(begins, static_cast<int>(ends.size()) + 1) << "a sentence began before the last one ended";
    }
    if (e.kind == Kind::kEnd) ends.push_back(e), finals.push_back(e.text);
    if (e.kind == Kind::kSilence) ++silences;
  }
  EXPECT_EQ(finals, kSentences);
  EXPECT_EQ(begins, 3);
  EXPECT_EQ(silences, 0);  // 1.2 s gaps are pauses, not the long silence
  ASSERT_EQ(ends.size(), 3u);
  for (size_t i = 0; i < ends.size(); ++i) {
    auto [begin, end] = speech().spans_ms[i];
    EXPECT_NEAR(static_cast<double>(ends[i].begin_ms), static_cast<double>(begin), 300.0) << i;
    EXPECT_NEAR(static_cast<double>(ends[i].end_ms), static_cast<double>(end), 400.0) << i;
  }
}

TEST_F(SpeechEngines, WholeBufferTranscriptionAndDecoderReuse) {
  auto engine = grammar_engine();
  for (int round = 0; round < 2; ++round) {  // the second recogniser reuses the released decoder
    auto rec = engine->create();
    auto sentences = transcribe(*rec, speech().samples);
    ASSERT_EQ(sentences.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sentences[i].text, kSentences[i]);
      EXPECT_LT(sentences[i].begin_ms, sentences[i].end_ms);
    }
  }
}

TEST_F(SpeechEngines, LanguageModelModeHearsFreeSpeech) {
  RecognizerOptions o;
  o.mode = RecognizerMode::kLanguageModel;
  auto engine = make_recognizer_engine(o);
  ASSERT_EQ(engine->mode(), RecognizerMode::kLanguageModel);
  auto rec = engine->create();
  auto one = synthesise("good morning everyone, the weather is nice today", 10);
  std::vector<std::int16_t> audio(8000, 0);
  audio.insert(audio.end(), one.begin(), one.end());
  audio.insert(audio.end(), 16000, 0);
  auto sentences = transcribe(*rec, audio);
  ASSERT_EQ(sentences.size(), 1u);
  // Free recognition of synthetic speech is far from exact (the greeting comes out as other
  // words), but it is deterministic and hears "the weather".
  EXPECT_NE(sentences[0].text.find("the weather"), std::string::npos) << sentences[0].text;
}

TEST(SpeechEnginesSetup, MissingModelFallsBackAndBadGrammarIsAnError) {
  RecognizerOptions o;
  o.model_dir = "/nonexistent/model";
  auto engine = make_recognizer_engine(o);
  EXPECT_EQ(engine->mode(), RecognizerMode::kNone);
  EXPECT_NE(engine->describe().find("fallback"), std::string::npos);
  EXPECT_EQ(engine->create()->language(), "");

  if (fs::exists("/usr/share/pocketsphinx/model/en-us/en-us/mdef")) {
    fs::path gram = temp_dir() / "bad.gram";
    std::ofstream(gram) << make_jsgf({"hello zzyzxqv"});  // not in the dictionary
    RecognizerOptions bad;
    bad.grammar_path = gram.string();
    EXPECT_THROW(make_recognizer_engine(bad), std::runtime_error);
  }
  RecognizerOptions missing;
  missing.grammar_path = "/nonexistent/grammar.gram";
  EXPECT_THROW(make_recognizer_engine(missing), std::runtime_error);
}

TEST_F(SpeechEngines, EnergyFallbackSegmentsSpeechByPauses) {
  RecognizerOptions o;
  o.mode = RecognizerMode::kNone;
  auto rec = make_recognizer_engine(o)->create();
  std::vector<std::int16_t> audio = speech().samples;
  audio.insert(audio.end(), 3 * 16000, 0);  // then a long silence
  std::vector<RecognitionEvent> events;
  for (size_t off = 0; off < audio.size(); off += 320) {
    rec->feed(std::span(audio).subspan(off, std::min<size_t>(320, audio.size() - off)), events);
  }
  rec->finish(events);
  std::vector<RecognitionEvent> ends;
  int silences = 0;
  for (auto& e : events) {
    if (e.kind == Kind::kEnd) ends.push_back(e);
    if (e.kind == Kind::kSilence) ++silences;
  }
  ASSERT_EQ(ends.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ends[i].text.rfind("[unrecognised speech, ", 0), 0u) << ends[i].text;
    auto [begin, end] = speech().spans_ms[i];
    EXPECT_NEAR(static_cast<double>(ends[i].begin_ms), static_cast<double>(begin), 200.0);
    EXPECT_NEAR(static_cast<double>(ends[i].end_ms), static_cast<double>(end), 300.0);
  }
  EXPECT_EQ(silences, 1);
  EXPECT_EQ(events.back().kind, Kind::kSilence);
}

TEST(Apertium, TranslatesInstalledPairsAndMarksOthers) {
  auto tr = make_translator();
  if (!tr->has_pair("en", "es")) GTEST_SKIP() << "apertium-eng-spa missing";
  EXPECT_TRUE(tr->has_pair("es", "en"));
  EXPECT_FALSE(tr->has_pair("en", "zh"));
  // Expected texts are what `apertium eng-spa` / `apertium spa-eng` print for the same input.
  EXPECT_EQ(tr->translate("Thank you very much", "en", "es"), "Muchas gracias");
  EXPECT_EQ(tr->translate("Good morning everyone", "en-US", "es"), "Buenos días Todo el mundo");
  EXPECT_EQ(tr->translate("El gato es negro.", "es", "en"), "The cat is black.");
  // Characters the pipeline's own format reserves come through (unknown words unmarked).
  EXPECT_EQ(tr->translate("[one] $5 ^ a/b", "en", "es"), "[Un] $5 ^ un/b");
  EXPECT_EQ(tr->translate("hello", "en", "zh"), "[zh] hello");
  EXPECT_EQ(tr->translate("same", "en", "en"), "same");
  // The pipelines stay up and serve threads one sentence at a time.
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = tr->translate("The cat is black.", "en", "es"); });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r, "El gato es negro.");
}

// --- a whole session over the real engines ---------------------------------------------------

std::string b64(const std::string& bytes) {
  static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], a[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    out += {a[n >> 18], a[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    unsigned n = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
    out += {a[n >> 18], a[(n >> 12) & 63], a[(n >> 6) & 63], '='};
  }
  return out;
}

struct NullSink final : LiveRecordSink {
  std::vector<db::LiveSentence> sentences;
  bool open(const db::LiveRecordStart&) override { return true; }
  bool save_sentence(std::string_view, const db::LiveSentence& s) override {
    sentences.push_back(s);
    return true;
  }
  bool add_duration(std::string_view, std::string_view, double) override { return true; }
};

class StreamedSession : public SpeechEngines, public ::testing::WithParamInterface<std::string> {};

TEST_P(StreamedSession, SpeechComesBackAsSentencesWithTranslations) {
  const std::string format = GetParam();
  NullSink sink;
  std::vector<json> sent;
  SpeechSessionDeps d;
  d.send = [&](std::string f) { sent.push_back(json::parse(f)); };
  d.close = [](std::uint16_t, std::string) {};
  d.authenticate = [](std::string_view, std::string_view) { return true; };
  d.app_key = "key";
  d.app_secret = "secret";
  d.add_used_time = [](std::string_view, std::int64_t) {};
  d.records = &sink;
  d.recognizers = grammar_engine();
  d.translator = make_translator();
  SpeechSession session(std::move(d));
  json start = {{"header", {{"task_id", "aitranslateweb@x"}, {"namespace", "SpeechTranscriber"}, {"name", "StartTranscription"}}},
                {"payload", {{"app_key", "key"}, {"from", "en"}, {"to", "es"}, {"format", format},
                             {"timestamp", 1}, {"translate_result", 1}, {"page_operate_id", "trans_x"},
                             {"uid", "1"}, {"token", "t"}, {"nonce", "n"},
                             {"sig", speech_signature("key", "es", "1", "secret", "n")}}}};
  session.on_text(start.dump());
  ASSERT_EQ(sent.at(0)["header"]["name"], "TranscriptionStarted");

  OpusEncoder* enc = nullptr;
  if (format == "opus") {
    int err = 0;
    enc = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &err);
    ASSERT_EQ(err, OPUS_OK);
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(32000));
    opus_encoder_ctl(enc, OPUS_SET_VBR(0));
  }
  const auto& s = speech().samples;
  for (size_t off = 0; off + 320 <= s.size(); off += 320) {
    std::string chunk;
    if (enc) {
      unsigned char packet[400];
      int n = opus_encode(enc, s.data() + off, 320, packet, sizeof packet);
      ASSERT_GT(n, 0);
      chunk.assign(reinterpret_cast<char*>(packet), static_cast<size_t>(n));
    } else {
      chunk.assign(reinterpret_cast<const char*>(s.data() + off), 640);  // little-endian host
    }
    json push = {{"header", {{"task_id", "aitranslateweb@x"}, {"name", "TranscriptionAudioPush"}}},
                 {"payload", {{"audio", b64(chunk)}}}};
    session.on_text(push.dump());
  }
  if (enc) opus_encoder_destroy(enc);
  session.on_text(R"({"header":{"task_id":"aitranslateweb@x","name":"StopTranscription"},"payload":{}})");

  std::vector<std::string> results;
  std::vector<std::string> translations;
  bool partial_seen = false;
  for (auto& m : sent) {
    const std::string name = m["header"]["name"];
    EXPECT_NE(name, "TaskFailed") << m.dump();
    if (name == "TranscriptionResultChanged") partial_seen = true;
    if (name == "SentenceEnd") {
      results.push_back(m["payload"]["result"]);
      translations.push_back(m["payload"]["translate_result"]);
    }
  }
  EXPECT_EQ(results, kSentences);
  EXPECT_TRUE(partial_seen);
  ASSERT_EQ(translations.size(), 3u);
  EXPECT_EQ(translations[0], "buenos días Todo el mundo");  // pocketsphinx writes lower case
  EXPECT_EQ(sent.back()["header"]["name"], "TranscriptionCompleted");
  ASSERT_EQ(sink.sentences.size(), 3u);
  EXPECT_EQ(sink.sentences[2].text, kSentences[2]);
}

TEST_F(SpeechEngines, SpeakerLabelsSeparateALowAndAHighVoice) {
  NullSink sink;
  std::vector<json> sent;
  SpeechSessionDeps d;
  d.send = [&](std::string f) { sent.push_back(json::parse(f)); };
  d.close = [](std::uint16_t, std::string) {};
  d.authenticate = [](std::string_view, std::string_view) { return true; };
  d.app_key = "key";
  d.app_secret = "secret";
  d.add_used_time = [](std::string_view, std::int64_t) {};
  d.records = &sink;
  d.recognizers = grammar_engine();
  d.translator = make_translator();
  SpeechSession session(std::move(d));
  json start = {{"header", {{"task_id", "t"}, {"name", "StartTranscription"}}},
                {"payload", {{"app_key", "key"}, {"from", "en"}, {"to", "es"}, {"format", "pcm"},
                             {"timestamp", 1}, {"translate_result", 0}, {"page_operate_id", "trans_x"},
                             {"uid", "1"}, {"token", "t"}, {"nonce", "n"}, {"speaker_diarization", 1},
                             {"sig", speech_signature("key", "es", "1", "secret", "n")}}}};
  session.on_text(start.dump());
  // espeak-ng's default voice is low; its "f3" variant is a high one.
  std::vector<std::int16_t> audio(8000, 0);
  const std::vector<std::string> voices = {"en-us", "en-us+f3", "en-us"};
  for (size_t i = 0; i < 3; ++i) {
    auto one = synthesise(kSentences[i], 20 + static_cast<int>(i), voices[i]);
    audio.insert(audio.end(), one.begin(), one.end());
    audio.insert(audio.end(), 19200, 0);
  }
  for (size_t off = 0; off + 320 <= audio.size(); off += 320) {
    std::string chunk(reinterpret_cast<const char*>(audio.data() + off), 640);
    json push = {{"header", {{"name", "TranscriptionAudioPush"}}}, {"payload", {{"audio", b64(chunk)}}}};
    session.on_text(push.dump());
  }
  session.on_text(R"({"header":{"name":"StopTranscription"},"payload":{}})");
  std::vector<std::string> texts, speakers;
  for (auto& m : sent) {
    if (m["header"]["name"] == "SentenceEnd") {
      texts.push_back(m["payload"]["result"]);
      speakers.push_back(m["payload"]["speaker_origin_id"]);
    }
  }
  // The en-us acoustic model hears the high synthetic voice poorly; the labels are the point here.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], kSentences[0]);
  EXPECT_EQ(texts[2], kSentences[2]);
  EXPECT_EQ(speakers, (std::vector<std::string>{"1", "2", "1"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedSession, ::testing::Values("pcm", "opus"));

}  // namespace
}  // namespace lexora::speech
