#pragma once
// How a stored transcript is cut into paragraphs: the same rule the live view uses, so a
// saved record reads like the session did.

#include <cstddef>
#include <string>
#include <vector>

namespace lexora::api {

struct ParagraphSentence {
  std::string task_id;
  std::string speaker;  // bound or detected speaker id, "" when none
  bool new_paragraph = false;
  std::string text;
};

inline constexpr std::size_t kParagraphWords = 50;

// Paragraph number of each sentence. A sentence starts a new paragraph when it is marked so,
// when its task or speaker differs from the previous sentence, or when the paragraph would
// exceed kParagraphWords words.
std::vector<std::size_t> assign_paragraphs(const std::vector<ParagraphSentence>& sentences);

// True when s is a highlight string: empty, or an even number of decimal offsets with every
// pair start <= end, pairs sorted and not overlapping.
bool valid_highlight(const std::string& s);

}  // namespace lexora::api
