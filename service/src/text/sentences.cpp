/*
 * Formats recognised sentences per language. Helpers decode and re-encode UTF-8 code points, map
 * case through a C.UTF-8 locale object and find the last code point. The public functions use them
 * to capitalise the first letter, add a terminal mark that fits the script plus a trailing space,
 * guess English questions from the first two words, and join sentences. Language codes are reduced
 * to a lower-case base before any comparison, and the locale object is created once and shared by
 * all calls.
 */
#include "text/sentences.h"

#include <locale.h>
#include <wctype.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lexora::text {
namespace {

// Stops at the first '-' or '_', so "pt_BR" gives "pt".
std::string base_language(std::string_view code) {
  std::string out;
  for (char c : code) {
    if (c == '-' || c == '_') break;
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  return std::find(list.begin(), list.end(), word) != list.end();
}

// One UTF-8 code point at `i` (advances `i`); malformed bytes count as one Latin-1 character.
char32_t decode(std::string_view s, std::size_t& i) {
  auto c = static_cast<unsigned char>(s[i]);
  // The lead byte fixes the length: 0xC0-0xDF takes one continuation byte, 0xE0-0xEF two, 0xF0 and
  // above three; ASCII and a lone continuation byte take none.
  std::size_t extra = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
  // A sequence cut short by the end of the string returns its lead byte alone and advances by one.
  if (extra == 0 || i + extra >= s.size()) {
    ++i;
    return c;
  }
  // The mask keeps the payload bits of the lead byte. For a two-byte sequence (extra = 1), 0x3F >>
  // 1 = 0x1F.
  char32_t cp = c & (0x3fu >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    // A bad continuation byte also falls back to one Latin-1 character, so decoding always
    // advances and never reads past s.
    if ((b & 0xc0) != 0x80) {
      ++i;
      return c;
    }
    cp = (cp << 6) | (b & 0x3fu);
  }
  i += extra + 1;
  return cp;
}

// Inverse of decode. For example, U+00E9 is below 0x800, so it becomes 0xC0|(0xE9>>6) = 0xC3, then
// 0x80|0x29 = 0xA9.
void encode(char32_t cp, std::string& out) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xc0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xe0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  } else {
    out += static_cast<char>(0xf0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
    out += static_cast<char>(0x80 | (cp & 0x3f));
  }
}

// Unicode case mapping from glibc's built-in C.UTF-8 locale, without touching the process locale.
locale_t utf8_locale() {
  // Created on the first call and never freed. If C.UTF-8 cannot be created it stays null, and
  // then non-ASCII characters count as non-letters and keep their case.
  static const locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return loc;
}

bool is_letter(char32_t cp) {
  // ASCII takes the <cctype> path and never touches the locale object.
  if (cp < 0x80) return std::isalpha(static_cast<int>(cp)) != 0;
  locale_t loc = utf8_locale();
  return loc != static_cast<locale_t>(nullptr) && iswalpha_l(static_cast<wint_t>(cp), loc) != 0;
}

char32_t to_upper(char32_t cp) {
  if (cp < 0x80) return static_cast<char32_t>(std::toupper(static_cast<int>(cp)));
  locale_t loc = utf8_locale();
  if (loc == static_cast<locale_t>(nullptr)) return cp;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
}

char32_t last_code_point(std::string_view s) {
  // Walks back over continuation bytes (10xxxxxx) to the lead byte of the final code point, then
  // decodes from there. Empty input gives 0, which no terminal or question test matches.
  std::size_t start = s.size();
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(s[start]) & 0xc0) != 0x80) break;
  }
  std::size_t i = start;
  return s.empty() ? 0 : decode(s, i);
}

bool is_terminal(char32_t cp) {
  switch (cp) {
    case '.': case '!': case '?': case 0x2026:          // …
    case 0x3002: case 0xff01: case 0xff1f: case 0xff0e:  // 。！？．
    case 0x061f: case 0x06d4: case 0x0964: case 0x0965:  // ؟ ۔ । ॥
    case 0x037e:                                         // Greek question mark
      return true;
    default:
      return false;
  }
}

bool is_question_mark(char32_t cp) { return cp == '?' || cp == 0xff1f || cp == 0x061f || cp == 0x037e; }

std::string_view trim(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

// The first two words, lower-cased ASCII.
std::array<std::string, 2> first_words(std::string_view text) {
  std::array<std::string, 2> words;
  std::size_t n = 0;
  std::string cur;
  // Runs one position past the end with a virtual space, so a word that ends the text is still
  // stored. Letters and apostrophes build words; anything else, non-ASCII bytes included, ends a
  // word. Example: "Can't you" gives "can't" and "you".
  for (std::size_t i = 0; i <= text.size() && n < 2; ++i) {
    char c = i < text.size() ? text[i] : ' ';
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'') {
      cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    } else if (!cur.empty()) {
      words[n++] = cur;
      cur.clear();
    }
  }
  return words;
}

}  // namespace

bool writes_without_spaces(std::string_view language) {
  return one_of(base_language(language), {"zh", "ja", "th", "yue", "lo", "km", "my", "bo"});
}

bool reads_as_question(std::string_view text, std::string_view language) {
  // Non-English languages return false before any word is read.
  if (base_language(language) != "en") return false;
  auto [first, second] = first_words(text);
  if (one_of(first, {"what", "who", "whom", "whose", "where", "when", "why", "how", "which"})) return true;
  // An auxiliary before its subject: "can you hear me", "is it raining", "do we need it".
  bool auxiliary = one_of(first, {"is", "are", "am", "was", "were", "do", "does", "did", "can", "could",
                                  "will", "would", "shall", "should", "may", "might", "must", "have", "has",
                                  "had", "isn't", "aren't", "wasn't", "don't", "doesn't", "didn't", "can't",
                                  "couldn't", "won't", "wouldn't", "shouldn't", "haven't", "hasn't"});
  // Both tests must pass: "is that right" reads as a question, while "is good" does not, because
  // "good" is not on the subject list.
  return auxiliary && one_of(second, {"i", "you", "he", "she", "it", "we", "they", "there", "this", "that",
                                      "these", "those", "the", "a", "an", "my", "your", "his", "her", "our",
                                      "their", "its", "anyone", "anybody", "someone", "somebody", "everyone",
                                      "everybody", "anything", "something", "everything"});
}

bool ends_as_question(std::string_view text) { return is_question_mark(last_code_point(trim(text))); }

std::string format_sentence(std::string_view text, std::string_view language, bool question) {
  text = trim(text);
  if (text.empty()) return {};
  const std::string lang = base_language(language);
  // A bracketed note ("[unrecognised speech, 1.2 s]", "[No translation …] …") is not a sentence:
  // it gets only the space.
  if (text.front() == '[') return std::string(text) + (writes_without_spaces(lang) ? "" : " ");
  std::string out;
  out.reserve(text.size() + 8);
  // The opening mark goes in only for Spanish questions that lack it anywhere, so formatting again
  // does not double it.
  if (lang == "es" && question && text.find("\xc2\xbf") == std::string_view::npos) out += "\xc2\xbf";  // ¿
  // Capitalise the first letter (marks and quotes before it stay as they are).
  std::size_t i = 0;
  bool done = false;
  // Copies code points unchanged up to the first letter and upper-cases that letter. The rest is
  // then appended as raw bytes in one go, so "\"hello" becomes "\"Hello".
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = decode(text, i);
    if (!done && is_letter(cp)) {
      encode(to_upper(cp), out);
      done = true;
    } else {
      out.append(text.substr(at, i - at));
    }
    if (done) break;
  }
  out.append(text.substr(i));
  // Thai is skipped. A terminal mark of any script that is already there is kept, so "Done." stays
  // as it is, while English "ok" becomes "Ok.".
  if (lang != "th" && !is_terminal(last_code_point(out))) {
    if (lang == "zh" || lang == "ja" || lang == "yue") out += question ? "\xef\xbc\x9f" : "\xe3\x80\x82";  // ？ 。
    else if (lang == "ar" || lang == "fa" || lang == "ur") out += question ? "\xd8\x9f" : (lang == "ur" ? "\xdb\x94" : ".");
    else if (lang == "hi") out += question ? "?" : "\xe0\xa5\xa4";  // ।
    else out += question ? "?" : ".";
  }
  // The space comes after the mark; formatting the result again trims it first and rebuilds the
  // same string.
  if (!writes_without_spaces(lang)) out += ' ';
  return out;
}

void append_sentence(std::string& out, std::string_view sentence, std::string_view language) {
  if (sentence.empty()) return;
  // Only the edge bytes are checked: out ending in '\n' or a sentence starting with a space gets
  // no extra space, and languages written without spaces never get one.
  if (!out.empty() && !writes_without_spaces(language) && out.back() != ' ' && out.back() != '\n' &&
      sentence.front() != ' ') {
    out += ' ';
  }
  out.append(sentence);
}

}  // namespace lexora::text
