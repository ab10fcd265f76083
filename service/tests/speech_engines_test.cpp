// The real engines: pocketsphinx on speech synthesised with espeak-ng, the energy fallback,
// Apertium, and a whole session streaming that speech as PCM and as Opus.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <span>
#include <sstream>
#include <thread>

#include "speech/recognizer.h"
#include "speech/speech_session.h"
#include "speech/translator.h"
#include "speech_test_support.h"

namespace lexora::speech {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Kind = RecognitionEvent::Kind;
using namespace test_support;

const std::vector<std::string> kSentences = {
    "good morning everyone",
    "please send me the report",
    "we need to finish the project this week",
};
// The same sentences as the stream and the records carry them.
const std::vector<std::string> kFormatted = {
    "Good morning everyone. ",
    "Please send me the report. ",
    "We need to finish the project this week. ",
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

// 16 kHz mono speech of one sentence, with espeak's own leading and trailing quiet trimmed so
// the spans below are where the voice is.
std::vector<std::int16_t> synthesise_trimmed(const std::string& sentence, const std::string& voice = "en-us") {
  auto samples = synthesise(sentence, voice);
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
      auto one = synthesise_trimmed(kSentences[i]);
      std::int64_t begin = static_cast<std::int64_t>(out.samples.size()) / 16;
      out.samples.insert(out.samples.end(), one.begin(), one.end());
      out.spans_ms.emplace_back(begin, static_cast<std::int64_t>(out.samples.size()) / 16);
      silence(kGapSeconds);
    }
    return out;
  }();
  return s;
}

// An engine whose decoder nothing has used yet.
std::shared_ptr<RecognizerEngine> new_grammar_engine() {
  fs::path gram = temp_dir() / "test.gram";
  std::ofstream(gram) << make_jsgf(kSentences);
  RecognizerOptions o;
  o.mode = RecognizerMode::kGrammar;
  o.grammar_path = gram.string();
  return make_recognizer_engine(o);
}

std::shared_ptr<RecognizerEngine> grammar_engine() {
  static std::shared_ptr<RecognizerEngine> engine = new_grammar_engine();
  return engine;
}

std::vector<std::string> final_texts(const std::vector<TranscribedSentence>& sentences) {
  std::vector<std::string> texts;
  for (const auto& s : sentences) texts.push_back(s.text);
  return texts;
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
  auto one = synthesise_trimmed("good morning everyone, the weather is nice today");
  std::vector<std::int16_t> audio(8000, 0);
  audio.insert(audio.end(), one.begin(), one.end());
  audio.insert(audio.end(), 16000, 0);
  auto sentences = transcribe(*rec, audio);
  ASSERT_EQ(sentences.size(), 1u);
  // Free recognition of synthetic speech is far from exact (the rest comes out as other words),
  // but it is deterministic and hears the greeting.
  EXPECT_EQ(sentences[0].text.rfind("good morning", 0), 0u) << sentences[0].text;
}

// Word-level edit distance between what was said and what was heard (substitutions, deletions
// and insertions), over the reference's word count: the usual word error rate.
double word_error_rate(const std::vector<std::string>& said,
                       const std::vector<std::string>& heard) {
  auto words = [](const std::vector<std::string>& sentences) {
    std::vector<std::string> out;
    for (const auto& s : sentences) {
      std::istringstream in(s);
      for (std::string w; in >> w;) out.push_back(w);
    }
    return out;
  };
  const auto ref = words(said), hyp = words(heard);
  std::vector<size_t> row(hyp.size() + 1);
  for (size_t j = 0; j <= hyp.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= ref.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= hyp.size(); ++j) {
      size_t above = row[j];
      row[j] =
          std::min({row[j] + 1, row[j - 1] + 1, diagonal + (ref[i - 1] == hyp[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[hyp.size()]) / static_cast<double>(ref.size());
}

// A microphone that hears nothing, sent through an Opus encoder, is faint noise rather than
// digital silence. A decoder's very first session used to lose most words after such a lead-in
// (its normalisation started from the noise); later sessions were fine. Without the warm-up the
// grammar decoder hears "we" for the first sentence and the language model gets 9 of 16 words
// wrong; warmed, they hear all of them and 3 wrong.
struct FaintNoiseCase {
  RecognizerMode mode;
  double max_word_error_rate;  // free recognition of synthetic speech is rough
};

class FreshDecoder : public SpeechEngines, public ::testing::WithParamInterface<FaintNoiseCase> {};

TEST_P(FreshDecoder, HearsSpeechAfterFaintNoise) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, -88.0 / 20.0));
  std::vector<std::int16_t> audio(3 * 16000, 0);
  audio.insert(audio.end(), speech().samples.begin(), speech().samples.end());
  for (auto& s : audio)
    s = static_cast<std::int16_t>(std::clamp(std::lround(s + noise(rng)), -32768L, 32767L));

  std::shared_ptr<RecognizerEngine> engine;
  if (GetParam().mode == RecognizerMode::kGrammar) {
    engine = new_grammar_engine();
  } else {
    RecognizerOptions o;
    o.mode = GetParam().mode;
    engine = make_recognizer_engine(o);
  }
  ASSERT_EQ(engine->mode(), GetParam().mode);
  auto heard = final_texts(transcribe(*engine->create(), audio));
  std::string shown;
  for (const auto& h : heard) shown += "[" + h + "] ";
  EXPECT_LE(word_error_rate(kSentences, heard), GetParam().max_word_error_rate) << shown;
}

INSTANTIATE_TEST_SUITE_P(Modes, FreshDecoder,
                         ::testing::Values(FaintNoiseCase{RecognizerMode::kGrammar, 0.0},
                                           FaintNoiseCase{RecognizerMode::kLanguageModel, 0.35}),
                         [](const auto& p) {
                           return std::string(p.param.mode == RecognizerMode::kGrammar
                                                  ? "Grammar"
                                                  : "LanguageModel");
                         });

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
  // Expected texts are what `apertium eng-spa` / `apertium spa-eng` print for the same input,
  // formatted as sentences of the target language.
  EXPECT_EQ(tr->translate("Thank you very much", "en", "es"), "Muchas gracias. ");
  EXPECT_EQ(tr->translate("Good morning everyone", "en-US", "es"), "Buenos días Todo el mundo. ");
  EXPECT_EQ(tr->translate("El gato es negro.", "es", "en"), "The cat is black. ");
  // Characters the pipeline's own format reserves come through (unknown words unmarked).
  EXPECT_EQ(tr->translate("[one] $5 ^ a/b", "en", "es"), "[Un] $5 ^ un/b ");
  EXPECT_EQ(tr->translate("Hello. ", "en", "zh"), "[No translation from en to zh on this service] ");
  EXPECT_EQ(tr->translate("same", "en", "en"), "same");
  // The pipelines stay up and serve threads one sentence at a time.
  std::vector<std::thread> threads;
  std::vector<std::string> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] { results[i] = tr->translate("The cat is black.", "en", "es"); });
  }
  for (auto& t : threads) t.join();
  for (auto& r : results) EXPECT_EQ(r, "El gato es negro. ");
}

// Processes whose parent is this one and whose command is `name`.
std::vector<pid_t> children_named(const std::string& name) {
  std::vector<pid_t> found;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    auto close_paren = line.rfind(')');
    auto open_paren = line.find('(');
    if (close_paren == std::string::npos || open_paren == std::string::npos) continue;
    std::istringstream rest(line.substr(close_paren + 2));
    char state = 0;
    pid_t ppid = 0;
    rest >> state >> ppid;
    if (ppid == getpid() && line.substr(open_paren + 1, close_paren - open_paren - 1) == name) {
      found.push_back(static_cast<pid_t>(std::stoi(pid)));
    }
  }
  return found;
}

// Descriptor number → what it points at, for one process.
std::map<int, std::string> descriptors_of(pid_t pid) {
  std::map<int, std::string> fds;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ec;
    fds[std::stoi(entry.path().filename().string())] = fs::read_symlink(entry.path(), ec).string();
  }
  return fds;
}

TEST(Apertium, StagesHoldNoDescriptorOfTheService) {
  // A pair whose one stage echoes each NUL-ended record, as an Apertium stage run with -z does.
  auto modes = temp_dir() / "echo-modes";
  fs::create_directories(modes);
  std::ofstream(modes / "eng-spa.mode") << "sed -u ''\n";
  // What the service holds without close-on-exec: a listening socket (as Asio opens it) and a pipe.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int held[2];
  ASSERT_EQ(pipe(held), 0);
  std::error_code ec;
  const std::string listener_link = fs::read_symlink("/proc/self/fd/" + std::to_string(listener), ec).string();

  auto tr = make_translator(modes.string());
  ASSERT_TRUE(tr->has_pair("en", "es"));
  EXPECT_EQ(tr->translate("hello there", "en", "es"), "Hello there. ");  // the stage runs (and the result is formatted)
  auto stages = children_named("sed");
  ASSERT_EQ(stages.size(), 1u);
  auto fds = descriptors_of(stages[0]);
  EXPECT_EQ(fds.size(), 3u) << "the stage holds more than its standard streams";
  for (const auto& [fd, target] : fds) {
    EXPECT_LE(fd, 2) << fd << " -> " << target;
    EXPECT_NE(target, listener_link) << "the stage holds the listening socket as " << fd;
  }
  tr.reset();
  close(listener);
  close(held[0]);
  close(held[1]);
}

// --- a whole session over the real engines ---------------------------------------------------

class StreamedSession : public SpeechEngines, public ::testing::WithParamInterface<std::string> {};

TEST_P(StreamedSession, SpeechComesBackAsSentencesWithTranslations) {
  const std::string format = GetParam();
  SentenceSink sink;
  std::vector<json> sent;
  SpeechSession session(
      session_deps([&](std::string f) { sent.push_back(json::parse(f)); }, sink, grammar_engine(), make_translator()));
  json start = start_frame("aitranslateweb@x", start_payload(format));
  start["header"]["namespace"] = "SpeechTranscriber";
  session.on_text(start.dump());
  ASSERT_EQ(sent.at(0)["header"]["name"], "TranscriptionStarted");

  std::optional<OpusPackets> opus;
  if (format == "opus") opus.emplace();
  const auto& s = speech().samples;
  for (size_t off = 0; off + OpusPackets::kFrameSamples <= s.size(); off += OpusPackets::kFrameSamples) {
    std::string chunk = opus ? opus->encode(s.data() + off)
                             : pcm_bytes(std::span(s).subspan(off, OpusPackets::kFrameSamples));
    session.on_text(audio_push("aitranslateweb@x", chunk));
  }
  session.on_text(stop_frame("aitranslateweb@x"));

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
  EXPECT_EQ(results, kFormatted);
  EXPECT_TRUE(partial_seen);
  ASSERT_EQ(translations.size(), 3u);
  EXPECT_EQ(translations[0], "Buenos días Todo el mundo. ");
  EXPECT_EQ(sent.back()["header"]["name"], "TranscriptionCompleted");
  ASSERT_EQ(sink.sentences.size(), 3u);
  EXPECT_EQ(sink.sentences[2].text, kFormatted[2]);
}

// Each Record starts a task after the microphone has sent faint noise through Opus; the first
// sentence of every task, not only of the first one, comes back whole.
TEST_F(SpeechEngines, EveryTaskOnAConnectionHearsItsFirstSentenceWhole) {
  NullSink sink;
  std::vector<json> sent;
  SpeechSession session(session_deps([&](std::string f) { sent.push_back(json::parse(f)); }, sink,
                                     new_grammar_engine(), make_translator()));
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 32768.0 * std::pow(10.0, -99.0 / 20.0));
  std::vector<std::int16_t> audio(2 * 16000, 0);
  audio.insert(audio.end(), speech().samples.begin(), speech().samples.end());
  for (auto& s : audio)
    s = static_cast<std::int16_t>(std::clamp(std::lround(s + noise(rng)), -32768L, 32767L));
  for (const std::string task : {"first", "second"}) {
    sent.clear();
    session.on_text(start_frame(task, start_payload("opus", {{"translate_result", 0}})).dump());
    OpusPackets opus;
    for (size_t off = 0; off + OpusPackets::kFrameSamples <= audio.size();
         off += OpusPackets::kFrameSamples) {
      session.on_text(audio_push(task, opus.encode(audio.data() + off)));
    }
    session.on_text(stop_frame(task));
    std::vector<std::string> results;
    for (auto& m : sent) {
      if (m["header"]["name"] == "SentenceEnd") results.push_back(m["payload"]["result"]);
    }
    EXPECT_EQ(results, kFormatted) << task;
  }
}

TEST_F(SpeechEngines, SpeakerLabelsSeparateALowAndAHighVoice) {
  NullSink sink;
  std::vector<json> sent;
  SpeechSession session(
      session_deps([&](std::string f) { sent.push_back(json::parse(f)); }, sink, grammar_engine(), make_translator()));
  session.on_text(start_frame("t", start_payload("pcm", {{"translate_result", 0}, {"speaker_diarization", 1}})).dump());
  // espeak-ng's default voice is low; its "f3" variant is a high one.
  std::vector<std::int16_t> audio(8000, 0);
  const std::vector<std::string> voices = {"en-us", "en-us+f3", "en-us"};
  for (size_t i = 0; i < 3; ++i) {
    auto one = synthesise_trimmed(kSentences[i], voices[i]);
    audio.insert(audio.end(), one.begin(), one.end());
    audio.insert(audio.end(), 19200, 0);
  }
  for (size_t off = 0; off + 320 <= audio.size(); off += 320) {
    session.on_text(audio_push("t", pcm_bytes(std::span(audio).subspan(off, 320))));
  }
  session.on_text(stop_frame("t"));
  std::vector<std::string> texts, speakers;
  for (auto& m : sent) {
    if (m["header"]["name"] == "SentenceEnd") {
      texts.push_back(m["payload"]["result"]);
      speakers.push_back(m["payload"]["speaker_origin_id"]);
    }
  }
  // The en-us acoustic model hears the high synthetic voice poorly; the labels are the point here.
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(texts[0], kFormatted[0]);
  EXPECT_EQ(texts[2], kFormatted[2]);
  EXPECT_EQ(speakers, (std::vector<std::string>{"1", "2", "1"}));
}

INSTANTIATE_TEST_SUITE_P(Formats, StreamedSession, ::testing::Values("pcm", "opus"));

}  // namespace
}  // namespace lexora::speech
