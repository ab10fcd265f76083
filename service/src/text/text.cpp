/*
 * Turns transcript text into tokens, sentences, ranked passages, action lines and a Markdown
 * summary by counting words. tokenize splits UTF-8 into lower-cased words and single ideographs,
 * and content_tokens drops stop words. summarize passes trimmed sentences through sentence_scores,
 * best_in_order and keywords to pick an overview, up to three topic chunks, quotes and keywords,
 * then lays them out under localised headings chosen by template id. rank_passages scores passages
 * against a question with BM25 over the same tokens. Stable sorts keep input order among ties, so
 * results are deterministic.
 */
#include "text/text.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

namespace lexora::text {
namespace {

// Decodes one UTF-8 code point at i (advancing i); invalid bytes come back as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // ASCII returns at once. A stray continuation byte (0x80-0xBF) has no length and becomes U+FFFD
  // after consuming one byte.
  auto c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : -1;
  if (extra < 0) return 0xFFFD;
  char32_t cp = c & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // A short or broken sequence stops at the bad byte without consuming it, so the next call
    // starts there.
    if (i >= s.size() || (static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  }
  return cp;
}

// Each code point in these ranges becomes a token of its own, because the scripts written in them
// put no spaces between words.
bool is_ideograph(char32_t cp) {
  return (cp >= 0x3040 && cp <= 0x30FF) || (cp >= 0x3400 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
         (cp >= 0x20000 && cp <= 0x2FFFF);
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9') || cp == '\'';
  if (cp == 0xFFFD) return false;
  // Outside ASCII, only these punctuation and symbol ranges separate words; every other code
  // point, including letters of any script, belongs to a word.
  if ((cp >= 0x2000 && cp <= 0x206F) || (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF20) ||
      cp == 0x00A0 || (cp >= 0x00A1 && cp <= 0x00BF) || cp == 0x00D7 || cp == 0x00F7 || cp == 0x060C ||
      cp == 0x061F || cp == 0x0964 || cp == 0x0965) {
    return false;
  }
  return true;
}

const std::unordered_set<std::string>& stop_words() {
  // Lower-case entries only, with contractions spelled as tokenize keeps them; English fillers sit
  // beside a few French, Spanish and German articles.
  static const std::unordered_set<std::string> words = {
      "a", "about", "after", "again", "all", "also", "am", "an", "and", "any", "are", "as", "at", "be", "because",
      "been", "before", "being", "but", "by", "can", "could", "did", "do", "does", "doing", "don't", "for", "from",
      "had", "has", "have", "he", "her", "here", "him", "his", "how", "i", "i'm", "if", "in", "into", "is", "it",
      "it's", "its", "just", "let's", "me", "more", "my", "no", "not", "now", "of", "on", "one", "or", "our", "out",
      "so", "some", "than", "that", "that's", "the", "their", "them", "then", "there", "these", "they", "this",
      "those", "to", "too", "up", "us", "very", "was", "we", "we're", "were", "what", "when", "where", "which",
      "while", "who", "why", "will", "with", "would", "you", "your", "yes", "okay", "ok", "um", "uh", "like",
      "really", "get", "got", "going", "go", "know", "think", "well", "said", "say", "should", "shall", "may",
      "might", "must", "need", "let", "make", "want", "there's", "what's", "le", "la", "les", "de", "des", "et",
      "un", "une", "el", "los", "las", "y", "que", "en", "der", "die", "das", "und"};
  return words;
}

// Only A-Z changes, so UTF-8 bytes of other scripts pass through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return std::string(s);
}

std::string capitalize(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

// Frequencies of content tokens over all sentences.
std::unordered_map<std::string, int> term_counts(const std::vector<std::vector<std::string>>& tokens) {
  std::unordered_map<std::string, int> counts;
  for (const auto& ts : tokens) {
    for (const auto& t : ts) ++counts[t];
  }
  return counts;
}

// Sentence scores: mean document frequency of its content terms, so sentences made of the
// transcript's recurring words rank first; very short sentences are damped.
std::vector<double> sentence_scores(const std::vector<std::vector<std::string>>& tokens) {
  // Counts cover all sentences, so a word repeated across the transcript lifts every sentence that
  // holds it.
  auto counts = term_counts(tokens);
  std::vector<double> scores;
  for (const auto& ts : tokens) {
    if (ts.empty()) {
      scores.push_back(0);
      continue;
    }
    double sum = 0;
    for (const auto& t : ts) sum += counts[t];
    // Two terms score half their mean, four or more score in full. Example: terms counted 3 and 1
    // have mean 2, times 0.5 gives 1.
    double damp = std::min(1.0, static_cast<double>(ts.size()) / 4.0);
    scores.push_back(sum / static_cast<double>(ts.size()) * damp);
  }
  return scores;
}

// Indexes of the n best sentences in [begin, end), returned in spoken order.
std::vector<std::size_t> best_in_order(const std::vector<double>& scores, std::size_t begin, std::size_t end,
                                       std::size_t n) {
  std::vector<std::size_t> idx;
  for (std::size_t i = begin; i < end; ++i) {
    // Sentences scoring zero (no content tokens) are never picked.
    if (scores[i] > 0) idx.push_back(i);
  }
  // Highest score first, with equal scores kept in spoken order; after cutting to n, the indexes
  // are re-sorted ascending.
  std::stable_sort(idx.begin(), idx.end(), [&](std::size_t a, std::size_t b) { return scores[a] > scores[b]; });
  if (idx.size() > n) idx.resize(n);
  std::sort(idx.begin(), idx.end());
  return idx;
}

std::vector<std::string> keywords(const std::vector<std::vector<std::string>>& tokens, std::size_t begin,
                                  std::size_t end, std::size_t n) {
  std::map<std::string, int> counts;
  for (std::size_t i = begin; i < end; ++i) {
    for (const auto& t : tokens[i]) {
      // Tokens under three bytes count only when they are non-ASCII, which keeps single ideographs
      // and drops short Latin words. tokenize never emits an empty token, so t[0] exists.
      if (t.size() >= 3 || static_cast<unsigned char>(t[0]) >= 0x80) ++counts[t];
    }
  }
  std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
  // The std::map already yields alphabetical order, so among equal counts the alphabetically first
  // word wins.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < sorted.size() && i < n; ++i) out.push_back(sorted[i].first);
  return out;
}

std::string bullets(const std::vector<std::string>& items, std::string_view empty_text) {
  // An empty list still prints one bullet holding empty_text.
  if (items.empty()) return "- " + std::string(empty_text) + "\n";
  std::string out;
  for (const auto& item : items) out += "- " + item + "\n";
  return out;
}

// Headings of a summary in the summary's language (the seven UI languages; English otherwise).
struct Labels {
  // Filled by position in the aggregate initialisers below, so every table must list its strings
  // in this field order.
  const char *overview, *outline, *key_points, *keywords, *time, *location, *host, *participants, *topics,
      *action_items, *interviewer, *interviewee, *key_topics, *conclusion, *next, *speaker, *theme, *takeaways,
      *quotes, *chapters, *key_learnings, *explanations, *assignments, *not_mentioned, *none, *topic;
};

const Labels& labels_for(std::string_view lang) {
  static const Labels en{"Overview", "Outline", "Key points", "Keywords", "Time", "Location", "Host", "Participants",
                         "Topics", "Action items", "Interviewer", "Interviewee", "Key Topics Discussed", "Conclusion",
                         "Next Arrangements", "Speaker", "Theme", "Takeaways", "Notable Quotes", "Chapters & Topics",
                         "Key Learnings", "Explanations", "Assignments", "Not mentioned", "None", "Topic"};
  static const Labels zh{"概览", "大纲", "要点", "关键词", "时间", "地点", "主持人", "参会人", "议题", "待办事项",
                         "采访者", "受访者", "主要讨论话题", "结论", "后续安排", "主讲人", "主题", "要点总结",
                         "精彩语录", "章节与话题", "重点知识", "讲解", "作业", "未提及", "无", "话题"};
  static const Labels ar{"نظرة عامة", "المخطط", "النقاط الرئيسية", "الكلمات المفتاحية", "الوقت", "المكان", "المضيف",
                         "المشاركون", "المواضيع", "بنود الإجراءات", "المحاور", "الضيف", "أهم المواضيع التي نوقشت",
                         "الخلاصة", "الترتيبات التالية", "المتحدث", "الموضوع", "الدروس المستفادة", "اقتباسات بارزة",
                         "الفصول والمواضيع", "أهم ما تم تعلمه", "الشروحات", "الواجبات", "غير مذكور", "لا يوجد",
                         "الموضوع"};
  static const Labels fr{"Aperçu", "Plan", "Points clés", "Mots-clés", "Date", "Lieu", "Animateur", "Participants",
                         "Sujets", "Actions", "Intervieweur", "Personne interviewée", "Principaux sujets abordés",
                         "Conclusion", "Prochaines étapes", "Intervenant", "Thème", "À retenir", "Citations marquantes",
                         "Chapitres et sujets", "Notions clés", "Explications", "Devoirs", "Non mentionné", "Aucun",
                         "Sujet"};
  static const Labels hi{"सारांश", "रूपरेखा", "मुख्य बिंदु", "मुख्य शब्द", "समय", "स्थान", "मेज़बान", "प्रतिभागी", "विषय",
                         "कार्य आइटम", "साक्षात्कारकर्ता", "साक्षात्कारदाता", "चर्चा के मुख्य विषय", "निष्कर्ष",
                         "आगे की व्यवस्था", "वक्ता", "विषयवस्तु", "मुख्य सीख", "उल्लेखनीय उद्धरण", "अध्याय और विषय",
                         "मुख्य सीख", "व्याख्या", "गृहकार्य", "उल्लेख नहीं", "कोई नहीं", "विषय"};
  static const Labels ru{"Обзор", "План", "Главное", "Ключевые слова", "Время", "Место", "Ведущий", "Участники",
                         "Темы", "Задачи", "Интервьюер", "Собеседник", "Основные темы беседы", "Вывод",
                         "Дальнейшие шаги", "Докладчик", "Тема", "Главное", "Яркие цитаты", "Разделы и темы",
                         "Ключевые знания", "Пояснения", "Задания", "Не упоминается", "Нет", "Тема"};
  static const Labels sw{"Muhtasari", "Muundo", "Hoja kuu", "Maneno muhimu", "Wakati", "Mahali", "Mwenyeji",
                         "Washiriki", "Mada", "Vipengele vya kazi", "Mhoji", "Mhojiwa", "Mada kuu zilizojadiliwa",
                         "Hitimisho", "Mipango inayofuata", "Mzungumzaji", "Dhamira", "Mambo muhimu", "Nukuu muhimu",
                         "Sura na mada", "Mafunzo makuu", "Maelezo", "Kazi za nyumbani", "Haikutajwa", "Hakuna",
                         "Mada"};
  // Only the base code picks a table: "zh-TW" and "fr_CA" match, and any other code, the empty one
  // included, gets English.
  const std::string_view base = lang.substr(0, lang.find_first_of("-_"));
  if (base == "zh") return zh;
  if (base == "ar") return ar;
  if (base == "fr") return fr;
  if (base == "hi") return hi;
  if (base == "ru") return ru;
  if (base == "sw") return sw;
  return en;
}

}  // namespace

std::vector<std::string> tokenize(std::string_view text) {
  std::vector<std::string> out;
  std::string word;
  std::size_t i = 0;
  // Lower-cases only after the edge apostrophes are stripped; a run of apostrophes alone yields no
  // token.
  auto flush = [&] {
    // Apostrophes at word edges are quotes, not part of the word.
    while (!word.empty() && word.front() == '\'') word.erase(word.begin());
    while (!word.empty() && word.back() == '\'') word.pop_back();
    if (!word.empty()) out.push_back(lower_ascii(word));
    word.clear();
  };
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    // An ideograph closes any pending word and is stored raw on its own. Example: "AI模型" gives
    // "ai", "模", "型".
    if (is_ideograph(cp)) {
      flush();
      out.emplace_back(text.substr(start, i - start));
    } else if (is_word_char(cp)) {
      word.append(text.substr(start, i - start));
    } else {
      flush();
    }
  }
  flush();
  return out;
}

std::vector<std::string> content_tokens(std::string_view text) {
  std::vector<std::string> out;
  for (auto& t : tokenize(text)) {
    // stop_words holds only lower-case entries, which matches tokenize's output.
    if (!stop_words().contains(t)) out.push_back(std::move(t));
  }
  return out;
}

std::vector<std::string> split_sentences(std::string_view text) {
  std::vector<std::string> out;
  std::string current;
  std::size_t i = 0;
  auto flush = [&] {
    auto t = trim(current);
    if (!t.empty()) out.push_back(std::move(t));
    current.clear();
  };
  while (i < text.size()) {
    std::size_t start = i;
    char32_t cp = next_code_point(text, i);
    // Line breaks always end a sentence and are not kept in it.
    if (cp == '\n' || cp == '\r') {
      flush();
      continue;
    }
    current.append(text.substr(start, i - start));
    // These non-ASCII marks end a sentence wherever they appear. ASCII '.', '!' and '?' end one
    // only before a space, a newline or the end of the text, so "3.5" stays whole.
    bool end = cp == 0x3002 || cp == 0xFF01 || cp == 0xFF1F || cp == 0x0964;
    if ((cp == '.' || cp == '!' || cp == '?') && (i >= text.size() || text[i] == ' ' || text[i] == '\n')) end = true;
    if (end) flush();
  }
  flush();
  return out;
}

std::vector<std::size_t> rank_passages(const std::vector<std::string>& passages, std::string_view question,
                                       std::size_t k) {
  auto q = content_tokens(question);
  // A question made only of stop words falls back to all of its tokens, so "what is it" still has
  // terms to search for.
  if (q.empty()) q = tokenize(question);
  std::set<std::string> terms(q.begin(), q.end());
  std::vector<std::vector<std::string>> docs;
  double total = 0;
  for (const auto& p : passages) {
    docs.push_back(tokenize(p));
    total += static_cast<double>(docs.back().size());
  }
  // No passages or no terms yields an empty ranking.
  if (docs.empty() || terms.empty()) return {};
  // The average length is floored at 1 so that empty passages cannot make the length ratio divide
  // by zero.
  const double avg = std::max(1.0, total / static_cast<double>(docs.size()));
  const double n = static_cast<double>(docs.size());
  std::unordered_map<std::string, double> idf;
  for (const auto& t : terms) {
    double df = 0;
    for (const auto& d : docs) df += std::find(d.begin(), d.end(), t) != d.end() ? 1 : 0;
    // BM25 idf with 1 added inside the log, which keeps it positive even for a term found in every
    // passage. Example: with 4 passages and the term in 1, log(1 + 3.5/1.5) ≈ 1.20.
    idf[t] = std::log(1.0 + (n - df + 0.5) / (df + 0.5));
  }
  constexpr double k1 = 1.2, b = 0.75;
  std::vector<std::pair<double, std::size_t>> scored;
  for (std::size_t i = 0; i < docs.size(); ++i) {
    double score = 0;
    for (const auto& t : terms) {
      double tf = static_cast<double>(std::count(docs[i].begin(), docs[i].end(), t));
      if (tf == 0) continue;
      double len = static_cast<double>(docs[i].size());
      // BM25 term weight with k1 = 1.2 and b = 0.75: repeats saturate and passages longer than
      // average are damped. With tf = 1 and an average length, the factor is 2.2/2.2 = 1, so the
      // term adds exactly its idf.
      score += idf[t] * tf * (k1 + 1) / (tf + k1 * (1 - b + b * len / avg));
    }
    // Passages sharing no term are left out, so fewer than k indexes may come back.
    if (score > 0) scored.emplace_back(score, i);
  }
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b2) { return a.first > b2.first; });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < scored.size() && i < k; ++i) out.push_back(scored[i].second);
  return out;
}

std::vector<std::string> extract_actions(const std::vector<std::string>& sentences) {
  static const std::vector<std::string> cues = {
      "need to", "needs to", "have to", "has to", "should", "must", "we will", "i will", "i'll", "we'll",
      "you will", "let's", "let us", "todo", "to-do", "action item", "follow up", "follow-up", "remember to",
      "don't forget", "make sure", "please", "deadline", "by tomorrow", "by monday", "by friday", "next week",
      "assign", "send the", "schedule", "prepare"};
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& s : sentences) {
    auto t = trim(s);
    // Questions are never actions; only the final byte after trimming is checked.
    if (t.empty() || t.back() == '?') continue;
    // Padding with spaces gives every cue a character before it, because all cues start with a
    // letter, so low[pos - 1] is always in range.
    std::string low = " " + lower_ascii(t) + " ";
    bool hit = std::any_of(cues.begin(), cues.end(), [&](const std::string& c) {
      auto pos = low.find(c);
      // Whole-phrase match: the cue must start after a non-letter.
      return pos != std::string::npos && !std::isalpha(static_cast<unsigned char>(low[pos - 1]));
    });
    // A repeated sentence is kept once, and at most ten actions come back.
    if (hit && seen.insert(t).second) out.push_back(t);
    if (out.size() == 10) break;
  }
  return out;
}

Summary summarize(const std::vector<std::string>& input, std::string_view template_id, std::string_view lang) {
  const Labels& L = labels_for(lang);
  std::vector<std::string> sentences;
  for (const auto& s : input) {
    auto t = trim(s);
    if (!t.empty()) sentences.push_back(std::move(t));
  }
  Summary out;
  out.actions = extract_actions(sentences);
  std::vector<std::vector<std::string>> tokens;
  for (const auto& s : sentences) tokens.push_back(content_tokens(s));
  auto scores = sentence_scores(tokens);
  const std::size_t n = sentences.size();
  // The overview grows with the transcript: 1 sentence for n up to 5, 2 for 6-9, 3 for 10-13 and 4
  // from 14 on.
  const std::size_t overview_n = std::clamp<std::size_t>((n + 2) / 4, 1, 4);
  std::string overview;
  for (auto i : best_in_order(scores, 0, n, overview_n)) overview += (overview.empty() ? "" : " ") + sentences[i];
  // Falls back to the first sentence when every score is zero.
  if (overview.empty() && n > 0) overview = sentences.front();

  // Topics: the transcript cut into up to three contiguous chunks, each named by its most
  // frequent content word and represented by its best sentences.
  struct Topic {
    std::string name;
    std::vector<std::string> points;
  };
  std::vector<Topic> topics;
  // One chunk below 8 sentences, two for 8-11 and three from 12. Example: n = 10 gives the chunks
  // [0,5) and [5,10).
  const std::size_t chunks = std::clamp<std::size_t>(n / 4, 1, 3);
  for (std::size_t c = 0; c < chunks && n > 0; ++c) {
    std::size_t begin = n * c / chunks, end = n * (c + 1) / chunks;
    auto kw = keywords(tokens, begin, end, 1);
    // A chunk without a qualifying keyword is named by the localised topic label plus a 1-based
    // number.
    Topic t{kw.empty() ? std::string(L.topic) + " " + std::to_string(c + 1) : capitalize(kw[0]), {}};
    for (auto i : best_in_order(scores, begin, end, 2)) t.points.push_back(sentences[i]);
    // A chunk with no scored sentence still shows its first one, so topic_bullets can always use
    // points.front().
    if (t.points.empty()) t.points.push_back(sentences[begin]);
    topics.push_back(std::move(t));
  }
  auto kw_all = keywords(tokens, 0, n, 5);
  std::string kw_line;
  for (const auto& k : kw_all) kw_line += (kw_line.empty() ? "" : ", ") + k;

  auto topic_sections = [&](std::string_view level) {
    std::string s;
    for (const auto& t : topics) {
      s += std::string(level) + " " + t.name + "\n";
      s += bullets(t.points, "");
      s += "\n";
    }
    return s;
  };
  auto topic_bullets = [&] {
    std::vector<std::string> items;
    for (const auto& t : topics) items.push_back("**" + t.name + "**: " + t.points.front());
    return bullets(items, L.none);
  };
  std::vector<std::string> action_lines;
  for (const auto& a : out.actions) action_lines.push_back("[ ] " + a);
  std::vector<std::string> quotes;
  // The three best sentences, in spoken order, wrapped in curly double quotes.
  for (auto i : best_in_order(scores, 0, n, 3)) quotes.push_back("\u201C" + sentences[i] + "\u201D");
  const std::string unknown = L.not_mentioned, none = L.none;
  auto h2 = [](const char* title) { return "## " + std::string(title) + "\n"; };
  auto field = [](const char* name, const std::string& value) { return "- **" + std::string(name) + ":** " + value + "\n"; };

  std::string md;
  // Unknown template ids, the empty one included, fall through to the final outline layout.
  if (template_id == "autopilot") {
    md = h2(L.overview) + overview + "\n\n" + h2(L.key_points) + topic_bullets() +
         (kw_line.empty() ? "" : "\n**" + std::string(L.keywords) + ":** " + kw_line + "\n");
  } else if (template_id == "meeting") {
    md = field(L.time, unknown) + field(L.location, unknown) + field(L.host, unknown) + field(L.participants, unknown) +
         "\n" + h2(L.overview) + overview + "\n\n" + h2(L.topics) + topic_bullets() + "\n" + h2(L.action_items) +
         bullets(action_lines, none);
  } else if (template_id == "interview") {
    // The interview conclusion is simply the last sentence.
    std::string conclusion = n > 0 ? sentences.back() : "";
    md = field(L.time, unknown) + field(L.location, unknown) + field(L.interviewer, unknown) +
         field(L.interviewee, unknown) + "\n" + h2(L.overview) + overview + "\n\n" + h2(L.key_topics) +
         topic_bullets() + "\n" + h2(L.conclusion) + conclusion + "\n\n" + h2(L.next) + bullets(out.actions, none);
  } else if (template_id == "lecture") {
    // The lecture theme prefers the keyword line and falls back to the overview when there are no
    // keywords.
    md = field(L.time, unknown) + field(L.location, unknown) + field(L.speaker, unknown) + "\n" + h2(L.theme) +
         (kw_line.empty() ? overview : kw_line) + "\n\n" + h2(L.takeaways) + overview + "\n\n" + h2(L.quotes) +
         bullets(quotes, none) + "\n" + h2(L.chapters) + topic_sections("###");
  } else if (template_id == "class") {
    md = field(L.time, unknown) + field(L.location, unknown) + "\n" + h2(L.overview) + overview + "\n\n" +
         h2(L.key_learnings) + topic_bullets() + "\n" + h2(L.explanations) + topic_sections("###") +
         h2(L.assignments) + bullets(out.actions, none);
  } else {
    md = h2(L.overview) + overview + "\n\n" + h2(L.outline) + topic_sections("###");
  }
  while (!md.empty() && md.back() == '\n') md.pop_back();
  // Trailing newlines from the last section were stripped above, so the summary ends with exactly
  // one newline.
  out.markdown = md + "\n";
  return out;
}

}  // namespace lexora::text
