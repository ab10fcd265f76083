// Unit tests of the pure pieces of lexora-service and of its storage layer.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>

#include "api/message.h"
#include "api/paragraphs.h"
#include "auth/code_store.h"
#include "db/database.h"
#include "db/records.h"
#include "http/multipart.h"
#include "http/url.h"
#include "media/audio.h"
#include "text/sentences.h"
#include "text/text.h"
#include "util/crypto.h"

namespace fs = std::filesystem;
using namespace lexora;

// Issues a code for a mixed-case address at time 1000 with a 600 s lifetime and redeems it under
// the lower-case address at 1599, one second before it runs out. The second redeem at the same
// time must fail because a code works only once.
TEST(CodeStore, CodeIsSixDigitsAndWorksOnceWithinItsLifetime) {
  auth::CodeStore store(600);
  std::string code = store.issue("Ann@Example.com", 1000);
  ASSERT_EQ(code.size(), 6u);
  EXPECT_TRUE(std::all_of(code.begin(), code.end(), ::isdigit));
  EXPECT_TRUE(store.redeem("ann@example.com", code, 1599));  // address case does not matter
  EXPECT_FALSE(store.redeem("ann@example.com", code, 1599));  // used up
}

TEST(CodeStore, ExpiredWrongAndReplacedCodesAreRefused) {
  auth::CodeStore store(600);
  std::string code = store.issue("a@b.co", 1000);
  // 1000 + 600 = 1600, so the code is refused at exactly its lifetime. 1599 was accepted above,
  // which puts the cut-off between the two.
  EXPECT_FALSE(store.redeem("a@b.co", code, 1600));  // exactly 600 s later
  EXPECT_FALSE(store.redeem("other@b.co", store.issue("a@b.co", 2000), 2001));

  std::string first = store.issue("c@d.co", 3000);
  std::string second = store.issue("c@d.co", 3001);
  // Two codes issued for one address can by chance be the same six digits. Only when they differ
  // can the first be checked as replaced; the second must work either way.
  if (first != second) {
    EXPECT_FALSE(store.redeem("c@d.co", first, 3002));
  }
  EXPECT_TRUE(store.redeem("c@d.co", second, 3002));
}

TEST(CodeStore, TooManyWrongGuessesVoidTheCode) {
  auth::CodeStore store(600);
  std::string code = store.issue("x@y.io", 0);
  // Picks a guess that cannot equal the real code, so every attempt in the loop below is wrong.
  std::string wrong = code == "000000" ? "111111" : "000000";
  // After kMaxWrongAttempts wrong guesses, the right code at time 2 is still refused. Expiry
  // cannot explain it at 600 s, so the guesses voided it.
  for (int i = 0; i < auth::CodeStore::kMaxWrongAttempts; ++i) EXPECT_FALSE(store.redeem("x@y.io", wrong, 1));
  EXPECT_FALSE(store.redeem("x@y.io", code, 2));
}

TEST(Url, TargetsAreSplitAndDecoded) {
  // The target mixes percent escapes in the path, a plus sign in a query value, an empty value, a
  // key with no '=' and a key given twice.
  auto t = http::parse_target("/a%20b/c?x=1&name=J%C3%BCrgen+K&empty=&flag&x=2");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->path, "/a b/c");
  EXPECT_EQ(t->query["x"], "2");  // last one wins
  // Query values are percent-decoded byte for byte, and '+' becomes a space.
  EXPECT_EQ(t->query["name"], "J\xC3\xBCrgen K");
  EXPECT_EQ(t->query["empty"], "");
  // A bare key with no '=' is still stored once; its value is not checked here.
  EXPECT_EQ(t->query.count("flag"), 1u);
  // Each bad target is refused: a truncated escape, non-hex escapes in the path and in the query,
  // and an escape that yields a NUL byte.
  for (const char* bad : {"/a%2", "/a%zz", "/x?q=%G1", "/nul%00"}) EXPECT_FALSE(http::parse_target(bad)) << bad;
  // Braces, quote, colon, space, ampersand and slash are all escaped, with upper-case hex digits.
  EXPECT_EQ(http::percent_encode("{\"a\":1} &/"), "%7B%22a%22%3A1%7D%20%26%2F");
}

TEST(Multipart, FieldsAndFileWithBinaryData) {
  // The boundary parameter is quoted in the header, and the quotes must be stripped from the
  // result.
  auto boundary = http::multipart_boundary("multipart/form-data; boundary=\"----abc\"");
  ASSERT_TRUE(boundary);
  EXPECT_EQ(*boundary, "----abc");
  // A 10-byte file holding CR LF, a double dash and a NUL, built with an explicit length so the
  // NUL is kept. The parser must not stop at the NUL or at dashes that are not the full delimiter.
  std::string file("RIFF\r\n--\0x", 10);
  // Each delimiter is "--" plus the boundary, so "------abc" is two dashes before "----abc". The
  // closing delimiter adds a trailing "--".
  std::string body = "------abc\r\nContent-Disposition: form-data; name=\"url\"\r\n\r\nhttp://h/x\r\n"
                     "------abc\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a b.wav\"\r\n"
                     "Content-Type: audio/wav\r\n\r\n" + file + "\r\n------abc--\r\n";
  auto parts = http::parse_multipart(body, *boundary);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "url");
  EXPECT_EQ((*parts)[0].data, "http://h/x");
  EXPECT_EQ((*parts)[1].filename, "a b.wav");
  EXPECT_EQ((*parts)[1].content_type, "audio/wav");
  EXPECT_EQ((*parts)[1].data, file);
}

TEST(Multipart, MalformedBodiesAreRefused) {
  // A non-multipart type gives no boundary.
  EXPECT_FALSE(http::multipart_boundary("application/json"));
  // A multipart type without a boundary parameter gives no boundary either.
  EXPECT_FALSE(http::multipart_boundary("multipart/form-data"));
  const char* bad[] = {
      "no boundary here",
      "--b\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue without end",
      "--b\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b--",  // no name
      "--b\r\nX-Other: 1\r\n\r\nx\r\n--b--",                        // no disposition
      "--b\r\nbroken header line\r\n\r\nx\r\n--b--",
  };
  for (const char* b : bad) EXPECT_FALSE(http::parse_multipart(b, "b")) << b;
  // A body holding only the closing delimiter parses to an empty list rather than failing.
  auto empty = http::parse_multipart("--b--\r\n", "b");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(Text, TokensAndSentences) {
  // Latin words are lower-cased and punctuation is dropped, but the apostrophe inside a word is
  // kept.
  EXPECT_EQ(text::tokenize("Hello, World! It's 2025."), (std::vector<std::string>{"hello", "world", "it's", "2025"}));
  // Han text is split into one token per character.
  EXPECT_EQ(text::tokenize("我们开会"), (std::vector<std::string>{"我", "们", "开", "会"}));
  // The Cyrillic words are expected with their case unchanged, unlike the Latin example above.
  EXPECT_EQ(text::tokenize("Привет мир"), (std::vector<std::string>{"Привет", "мир"}));
  // Sentences end at '.', '?', '!' and the ideographic full stop. The dot inside 3.5 does not end
  // one.
  EXPECT_EQ(text::split_sentences("First one. Second? Third!\nFourth 3.5 stays。第二句。"),
            (std::vector<std::string>{"First one.", "Second?", "Third!", "Fourth 3.5 stays。", "第二句。"}));
}

TEST(Text, PassagesAreRankedByRelevance) {
  std::vector<std::string> passages = {
      "The weather was sunny all week.",
      "Our budget for the marketing campaign is ten thousand dollars.",
      "The campaign starts in March with a video.",
      "Lunch was pizza.",
  };
  // At most two passages are asked for. The two that share budget and campaign with the question
  // come back in order, passage 1 before passage 2.
  auto best = text::rank_passages(passages, "What is the budget of the campaign?", 2);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0], 1u);
  EXPECT_EQ(best[1], 2u);
  // A question with no relevant match gives an empty list even when three are asked for.
  EXPECT_TRUE(text::rank_passages(passages, "Who won the football match?", 3).empty());
  EXPECT_TRUE(text::rank_passages({}, "budget", 3).empty());
}

TEST(Text, SummaryFollowsTemplateAndFindsActions) {
  std::vector<std::string> s = {
      "Welcome to the planning meeting for the product launch.",
      "The product launch is planned for June.",
      "Marketing will prepare the launch video.",
      "We need to finish the pricing page by Friday.",
      "Is everyone fine with that?",
      "Anna should send the launch checklist to the team.",
      "The launch budget stays the same.",
      "Thanks everyone.",
  };
  // The expected actions are the three sentences that state a task with will, need to or should.
  // The question and the plain statements are not taken.
  auto actions = text::extract_actions(s);
  EXPECT_EQ(actions, (std::vector<std::string>{"Marketing will prepare the launch video.",
                                               "We need to finish the pricing page by Friday.",
                                               "Anna should send the launch checklist to the team."}));
  struct Case {
    const char* id;
    std::vector<const char*> headings;
  };
  // Each template id comes with the headings its markdown must contain. An unknown id is expected
  // to fall back to the general headings.
  const Case cases[] = {
      {"general", {"## Overview", "## Outline"}},
      {"autopilot", {"## Overview", "## Key points"}},
      {"meeting", {"**Host:**", "## Overview", "## Topics", "## Action items", "- [ ] We need to finish"}},
      {"interview", {"**Interviewee:**", "## Key Topics Discussed", "## Conclusion", "## Next Arrangements"}},
      {"lecture", {"**Speaker:**", "## Theme", "## Takeaways", "## Notable Quotes", "## Chapters & Topics"}},
      {"class", {"## Overview", "## Key Learnings", "## Explanations", "## Assignments"}},
      {"unknown-id", {"## Overview", "## Outline"}},
  };
  for (const auto& c : cases) {
    auto sum = text::summarize(s, c.id);
    for (const char* h : c.headings) EXPECT_NE(sum.markdown.find(h), std::string::npos) << c.id << " lacks " << h;
    EXPECT_NE(sum.markdown.find("launch"), std::string::npos) << c.id;
    // Summarising twice must give identical markdown, so the output cannot depend on time or
    // chance.
    EXPECT_EQ(sum.markdown, text::summarize(s, c.id).markdown) << "not deterministic";
  }
  // The general outline must hold a third-level heading Launch, a word found in five of the eight
  // sentences.
  EXPECT_NE(text::summarize(s, "general").markdown.find("### Launch"), std::string::npos);

  // Headings follow the summary's language; the extracted text stays as it was said.
  const std::pair<const char*, std::vector<const char*>> langs[] = {
      {"zh", {"- **时间:**", "## 概览", "## 议题", "## 待办事项"}},
      {"ar", {"## نظرة عامة", "## بنود الإجراءات"}},
      {"fr", {"- **Lieu:**", "## Aperçu", "## Actions"}},
      {"hi", {"## सारांश", "## कार्य आइटम"}},
      {"ru", {"## Обзор", "## Задачи"}},
      {"sw", {"## Muhtasari", "## Vipengele vya kazi"}},
      {"de", {"## Overview", "## Action items"}},
  };
  // For each language, the meeting summary must carry localised headings and still quote the
  // action sentence in English. German is expected to keep the English headings.
  for (const auto& [lang, headings] : langs) {
    auto md = text::summarize(s, "meeting", lang).markdown;
    for (const char* h : headings) EXPECT_NE(md.find(h), std::string::npos) << lang << " lacks " << h;
    EXPECT_NE(md.find("We need to finish the pricing page by Friday."), std::string::npos) << lang;
  }
}

TEST(Sentences, RecogniserOutputIsFormattedAsASpeechServiceFormatsIt) {
  struct Case {
    const char* text;
    const char* language;
    const char* formatted;
  };
  // Questions are told from the words the recogniser heard.
  const Case cases[] = {
      {"hello world", "en", "Hello world. "},
      {"  good morning everyone ", "en-US", "Good morning everyone. "},
      {"how are you today", "en", "How are you today? "},
      {"can you hear me", "en", "Can you hear me? "},
      {"will call you tomorrow", "en", "Will call you tomorrow. "},  // an auxiliary without a subject
      {"i will call you tomorrow", "en", "I will call you tomorrow. "},
      {"", "en", ""},
      {"   ", "en", ""},
      {"Hello world. ", "en", "Hello world. "},  // already formatted: unchanged
      {"wait!", "en", "Wait! "},
      {"été chaud", "fr", "Été chaud. "},
      {"привет", "ru", "Привет. "},
      {"你好世界", "zh", "你好世界。"},
      {"你好。", "zh-CN", "你好。"},
      {"สวัสดี ", "th", "สวัสดี"},  // no mark, no space
      {"[unrecognised speech, 1.2 s]", "en", "[unrecognised speech, 1.2 s] "},  // a note, not a sentence
  };
  // The question flag is worked out from the recogniser text by reads_as_question and then handed
  // to format_sentence. Both calls are tested together on every case.
  for (const auto& c : cases) {
    EXPECT_EQ(text::format_sentence(c.text, c.language, text::reads_as_question(c.text, c.language)), c.formatted)
        << c.text << " (" << c.language << ")";
  }
  // Translations take the question mark from their source sentence; Spanish opens a question too.
  EXPECT_EQ(text::format_sentence("buenos días a todos", "es", false), "Buenos días a todos. ");
  // With the flag set, Spanish gets an opening inverted question mark as well as the closing one.
  EXPECT_EQ(text::format_sentence("cómo estás hoy", "es", true), "¿Cómo estás hoy? ");
  // Japanese takes a full-width question mark with no trailing space, as the Han cases above do.
  EXPECT_EQ(text::format_sentence("你好吗", "ja", true), "你好吗？");
  EXPECT_TRUE(text::ends_as_question("How are you? "));
  EXPECT_FALSE(text::ends_as_question("Fine. "));
}

TEST(Sentences, JoiningPutsOneSpaceOnlyWhereTheLanguageUsesSpaces) {
  std::string en;
  // In English exactly one space separates sentences. "hello world" gets one added, "Good morning.
  // " keeps its own, and nothing trails after "bye".
  for (const char* s : {"hello world", "Good morning. ", "Thanks. ", "bye"}) text::append_sentence(en, s, "en");
  EXPECT_EQ(en, "hello world Good morning. Thanks. bye");
  std::string zh;
  // Chinese sentences are joined with no space at all.
  for (const char* s : {"你好。", "再见。"}) text::append_sentence(zh, s, "zh");
  EXPECT_EQ(zh, "你好。再见。");
}

TEST(Paragraphs, BreakOnTaskSpeakerMarkAndLength) {
  std::string long_text;
  for (int i = 0; i < 30; ++i) long_text += "word ";
  std::vector<api::ParagraphSentence> s = {
      {"t1", "", false, "one two"},
      {"t1", "", false, "three"},        // joins
      {"t2", "", false, "new task"},     // task changed
      {"t2", "s1", false, "speaker"},    // speaker changed
      {"t2", "s1", true, "after pause"},  // marked
      {"t2", "s1", false, long_text},    // 2 + 30 words
      {"t2", "s1", false, long_text},    // would pass 50 words
  };
  // Sentences 0 and 1 share task and speaker, giving paragraph 0. The task change starts 1, the
  // speaker change starts 2, and the marked sentence starts 3. The first long text joins 3, since
  // 2 + 30 = 32 words. The second would make 62, past 50, so it starts 4.
  EXPECT_EQ(api::assign_paragraphs(s), (std::vector<std::size_t>{0, 0, 1, 2, 3, 3, 4}));
  EXPECT_TRUE(api::assign_paragraphs({}).empty());
}

TEST(Paragraphs, HighlightStrings) {
  // Valid highlights are empty or pairs of non-negative offsets, each with start no greater than
  // end; an empty pair such as 3,3 is allowed.
  for (const char* good : {"", "0,4", "0,4,10,15", "3,3"}) EXPECT_TRUE(api::valid_highlight(good)) << good;
  // Refused: an odd count, stray commas, a reversed pair, overlapping pairs (0,5 then 3,8),
  // letters, negatives and a space after a comma.
  for (const char* bad : {"1", "0,4,", ",0,4", "4,0", "0,5,3,8", "a,b", "-1,2", "0, 4", "1,2,3"}) {
    EXPECT_FALSE(api::valid_highlight(bad)) << bad;
  }
}

TEST(Message, IntFieldsTakeNumbersAndDigitTexts) {
  const nlohmann::json body = {{"n", 12},        {"neg", "-3"},   {"text", "42"},  {"mixed", "12x"},
                               {"empty", ""},    {"frac", 1.5},   {"null", nullptr}, {"bool", true},
                               {"huge", "99999999999999999999"}};
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {"n", 12},  {"neg", -3},         {"text", 42},          {"mixed", std::nullopt}, {"empty", std::nullopt},
      {"frac", std::nullopt}, {"null", std::nullopt}, {"bool", std::nullopt}, {"huge", std::nullopt},
      {"missing", std::nullopt}};
  // Only integers and strings of an optional minus and digits are read. Fractions, mixed text,
  // empty strings, null, booleans, a missing key and twenty nines (beyond int64) all give nullopt.
  for (const auto& [key, want] : cases) EXPECT_EQ(api::int_field(body, key), want) << key;
  // A body that is not an object gives nullopt rather than throwing.
  EXPECT_EQ(api::int_field(nlohmann::json::array({1}), "n"), std::nullopt);  // not an object
}

namespace {

// Builds a WAV in memory from mono samples in [-1, 1] and writes each sample to every channel.
// Format 3 stores 32-bit floats; otherwise bits picks signed 16-bit, signed 24-bit or unsigned
// 8-bit centred on 128.
std::string wav(int rate, int channels, int bits, int format, const std::vector<double>& frames_mono) {
  auto put16 = [](std::string& s, int v) {
    s.push_back(static_cast<char>(v & 255));
    s.push_back(static_cast<char>((v >> 8) & 255));
  };
  auto put32 = [](std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 255));
  };
  std::string data;
  for (double v : frames_mono) {
    for (int c = 0; c < channels; ++c) {
      if (format == 3) {
        float f = static_cast<float>(v);
        std::uint32_t u;
        // Copies the float's bit pattern so put32 can write it little-endian.
        std::memcpy(&u, &f, 4);
        put32(data, u);
      } else if (bits == 16) {
        put16(data, static_cast<int>(std::lround(v * 32767)));
      } else if (bits == 24) {
        int x = static_cast<int>(std::lround(v * 8388607));
        data.push_back(static_cast<char>(x & 255));
        data.push_back(static_cast<char>((x >> 8) & 255));
        data.push_back(static_cast<char>((x >> 16) & 255));
      } else {
        data.push_back(static_cast<char>(std::lround(v * 127) + 128));
      }
    }
  }
  std::string w = "RIFF";
  put32(w, static_cast<std::uint32_t>(36 + data.size()));
  w += "WAVEfmt ";
  put32(w, 16);
  put16(w, format);
  put16(w, channels);
  put32(w, static_cast<std::uint32_t>(rate));
  // Byte rate is rate × channels × bits / 8; for example, 48000 × 2 × 16 / 8 = 192000.
  put32(w, static_cast<std::uint32_t>(rate * channels * bits / 8));
  put16(w, channels * bits / 8);
  put16(w, bits);
  // An unknown LIST chunk of odd size 3 sits before the data chunk, followed by a pad byte. The
  // decoder must skip it and keep chunks on even offsets.
  w += "LIST";
  put32(w, 3);
  w += "abc";
  w.push_back('\0');  // odd chunk padding
  w += "data";
  put32(w, static_cast<std::uint32_t>(data.size()));
  return w + data;
}

}  // namespace

TEST(Audio, WavFormatsBecome16kMono) {
  struct Case {
    int rate, channels, bits, format;
  };
  // The cases are the target format itself, stereo 48 kHz, 24-bit 44.1 kHz, 8-bit 8 kHz and stereo
  // float 22.05 kHz.
  for (Case c : {Case{16000, 1, 16, 1}, Case{48000, 2, 16, 1}, Case{44100, 1, 24, 1}, Case{8000, 1, 8, 1},
                 Case{22050, 2, 32, 3}}) {
    std::vector<double> tone;
    // One second of a 440 Hz tone at half scale. After conversion it should be about 16000 samples
    // with a peak near 0.5 × 32768 = 16384.
    for (int i = 0; i < c.rate; ++i) tone.push_back(0.5 * std::sin(2 * M_PI * 440.0 * i / c.rate));
    auto d = media::decode_wav(wav(c.rate, c.channels, c.bits, c.format, tone));
    ASSERT_TRUE(d.ok()) << d.error;
    // Resampling may be off by a couple of samples in length.
    EXPECT_NEAR(static_cast<double>(d.pcm.size()), 16000.0, 2.0) << c.rate;
    int peak = 0;
    for (auto v : d.pcm) peak = std::max(peak, std::abs(static_cast<int>(v)));
    EXPECT_NEAR(peak, 16384, 600) << c.rate << "/" << c.bits;
  }
}

TEST(Audio, BrokenWavFilesGiveAnError) {
  std::string good = wav(16000, 1, 16, 1, {0.1, 0.2});
  // Cuts the file just before the data chunk.
  std::string no_data = good.substr(0, good.find("data"));
  // Format code 2 is not one of the accepted codes used above (1 and 3).
  std::string adpcm = wav(16000, 1, 16, 2, {0.1});
  std::string zero_channels = good;
  // Offset 22 is 12 bytes of RIFF header, 8 bytes of fmt chunk header and 2 bytes of format code.
  // It is the low byte of the channel count, so this mono file now claims zero channels.
  zero_channels[22] = 0;
  for (const auto& b : {std::string("RIFF"), std::string("not audio at all"), no_data, adpcm, zero_channels}) {
    auto d = media::decode_wav(b);
    EXPECT_FALSE(d.ok());
    // A failed decode must also leave no samples behind.
    EXPECT_TRUE(d.pcm.empty());
  }
}

class Storage : public ::testing::Test {
 protected:
  void SetUp() override {
    // A random suffix gives each test its own directory, so runs never share a database file.
    dir_ = fs::temp_directory_path() / ("lexora-db-" + util::random_hex(6));
    fs::create_directories(dir_);
    db_ = std::make_unique<db::Database>(dir_ / "t.db");
    db::Database::Tx tx(*db_);
    // Two users, with one token for user 1 stored only as the SHA-256 hex of "tok-1".
    tx.exec("INSERT INTO users(uid, email, provider, create_time) VALUES(1, 'a@x.io', 'p', 0), (2, 'b@x.io', 'p', 0)");
    tx.exec("INSERT INTO tokens(token_hash, uid, created) VALUES('" + util::sha256_hex("tok-1") + "', 1, 0)");
    tx.commit();
  }
  void TearDown() override {
    // The database is closed before its directory is removed.
    db_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
  std::unique_ptr<db::Database> db_;
};

TEST_F(Storage, SchemaVersionSurvivesReopen) {
  EXPECT_EQ(db_->schema_version(), db::Database::kSchemaVersion);
  // Reopening the same file must report the same schema version.
  db_.reset();
  db_ = std::make_unique<db::Database>(dir_ / "t.db");
  EXPECT_EQ(db_->schema_version(), db::Database::kSchemaVersion);
}

TEST_F(Storage, TokensAreCheckedAgainstTheirUser) {
  // The token passes only for the uid it was stored with. A non-numeric uid, another token or an
  // empty token are all refused.
  EXPECT_TRUE(db::authenticate(*db_, "1", "tok-1"));
  EXPECT_FALSE(db::authenticate(*db_, "2", "tok-1"));
  EXPECT_FALSE(db::authenticate(*db_, "1", "tok-2"));
  EXPECT_FALSE(db::authenticate(*db_, "1x", "tok-1"));
  EXPECT_FALSE(db::authenticate(*db_, "1", ""));
}

TEST_F(Storage, LiveRecordsBelongToTheirUser) {
  db::LiveRecords live(*db_);
  EXPECT_TRUE(live.open({"1", "trans_a", "aitranslateweb@x", "en", "es", 5}));
  // Opening the same parent id again succeeds for the same user. Another user is refused it, and
  // so is an empty parent id.
  EXPECT_TRUE(live.open({"1", "trans_a", "other", "en", "es", 6}));  // again: same user
  EXPECT_FALSE(live.open({"2", "trans_a", "x", "en", "", 7}));       // another user's key
  EXPECT_FALSE(live.open({"1", "", "x", "en", "", 7}));

  db::LiveSentence s;
  s.parent_id = "trans_a";
  s.task_id = "aitranslateweb@x";
  s.sentence_id = 1;
  s.text = "hello";
  EXPECT_TRUE(live.save_sentence("1", s));
  s.text = "hello world";
  s.result = "hola mundo";
  // The same parent, task and sentence id replaces the earlier row. The query below expects one
  // row holding the second text and its translation.
  EXPECT_TRUE(live.save_sentence("1", s));  // same key: replaced
  EXPECT_FALSE(live.save_sentence("2", s));
  s.parent_id = "trans_missing";
  // A sentence whose parent record was never opened is refused.
  EXPECT_FALSE(live.save_sentence("1", s));
  // Duration is added only for the record's owner; the query below expects 2.5 stored under uid 1.
  EXPECT_TRUE(live.add_duration("1", "trans_a", 2.5));
  EXPECT_FALSE(live.add_duration("2", "trans_a", 1));

  db::Database::Tx tx(*db_);
  auto q = tx.prepare("SELECT count(*), max(text), max(result) FROM sentences");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.i64(0), 1);
  EXPECT_EQ(q.str(1), "hello world");
  EXPECT_EQ(q.str(2), "hola mundo");
  auto r = tx.prepare("SELECT duration, uid FROM records WHERE parent_id='trans_a'");
  ASSERT_TRUE(r.step());
  EXPECT_DOUBLE_EQ(r.f64(0), 2.5);
  EXPECT_EQ(r.i64(1), 1);
}

TEST_F(Storage, ARecordContinuedOnANewConnectionNumbersItsSentencesAfterTheStoredOnes) {
  db::LiveRecords live(*db_);
  ASSERT_TRUE(live.open({"1", "trans_b", "aitranslateweb@y", "en", "", 5}));
  // A record with no sentences reports 0. After sentence 4 is saved it reports 4, so a continued
  // session can number its next sentence after it.
  EXPECT_EQ(live.last_sentence_id("1", "trans_b"), 0);
  db::LiveSentence s;
  s.parent_id = "trans_b";
  s.task_id = "aitranslateweb@y";
  s.sentence_id = 4;
  s.text = "before the drop";
  ASSERT_TRUE(live.save_sentence("1", s));
  EXPECT_EQ(live.last_sentence_id("1", "trans_b"), 4);
  EXPECT_EQ(live.last_sentence_id("2", "trans_b"), 0);  // another user's record tells nothing
  EXPECT_EQ(live.last_sentence_id("1", "trans_missing"), 0);
}

TEST_F(Storage, UsedTimeGrows) {
  db::add_used_time(*db_, "1", 3);
  db::add_used_time(*db_, "1", 4);
  // The negative amount must be ignored, so the total is 3 + 4 = 7.
  db::add_used_time(*db_, "1", -5);  // ignored
  db::Database::Tx tx(*db_);
  auto q = tx.prepare("SELECT used_time FROM users WHERE uid=1");
  ASSERT_TRUE(q.step());
  EXPECT_EQ(q.i64(0), 7);
}
