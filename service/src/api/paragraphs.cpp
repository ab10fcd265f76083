/*
 * Groups transcript sentences into numbered paragraphs by counting tokenized words, and checks
 * that a highlight string is a comma-separated list of ordered, non-overlapping offset pairs.
 */
#include "api/paragraphs.h"

#include <charconv>

#include "text/text.h"

namespace lexora::api {

std::vector<std::size_t> assign_paragraphs(const std::vector<ParagraphSentence>& sentences) {
  std::vector<std::size_t> out;
  std::size_t paragraph = 0;
  std::size_t words = 0;
  for (std::size_t i = 0; i < sentences.size(); ++i) {
    const auto& s = sentences[i];
    std::size_t n = text::tokenize(s.text).size();
    if (i > 0) {
      const auto& prev = sentences[i - 1];
      // Word-limit example: with 45 words so far and a 10-word sentence, 55 exceeds 50, so that
      // sentence opens the next paragraph and the count restarts at 10.
      if (s.new_paragraph || s.task_id != prev.task_id || s.speaker != prev.speaker || words + n > kParagraphWords) {
        ++paragraph;
        words = 0;
      }
    }
    words += n;
    out.push_back(paragraph);
  }
  return out;
}

bool valid_highlight(const std::string& s) {
  if (s.empty()) return true;
  std::vector<long long> v;
  const char* p = s.data();
  const char* end = s.data() + s.size();
  while (p < end) {
    long long x = 0;
    auto [q, ec] = std::from_chars(p, end, x);
    if (ec != std::errc() || q == p || x < 0) return false;
    v.push_back(x);
    p = q;
    if (p == end) break;
    // A comma must follow each number and must not end the string, so "1,2," and "1;2" are
    // rejected.
    if (*p != ',' || p + 1 == end) return false;
    ++p;
  }
  if (v.size() % 2 != 0 || v.size() > 20000) return false;
  for (std::size_t i = 0; i < v.size(); i += 2) {
    if (v[i] > v[i + 1]) return false;
    // A start may equal the previous pair's end, so touching pairs such as "0,3,3,5" pass.
    if (i >= 2 && v[i] < v[i - 1]) return false;
  }
  return true;
}

}  // namespace lexora::api
