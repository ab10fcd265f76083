#pragma once
// Plain-text analysis shared by summaries and chat: tokens, passages, ranking, extraction.
// Everything here is pure and deterministic.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::text {

// Lower-cased word tokens; each CJK (or other non-spacing script) character is one token.
std::vector<std::string> tokenize(std::string_view text);
// Tokens without common function words (English and a few others).
std::vector<std::string> content_tokens(std::string_view text);

// Splits running text into sentences at . ! ? 。！？ and line breaks.
std::vector<std::string> split_sentences(std::string_view text);

// Indexes of the k passages most related to the question (BM25 over content tokens), best
// first; passages with no shared term are left out.
std::vector<std::size_t> rank_passages(const std::vector<std::string>& passages, std::string_view question,
                                       std::size_t k);

struct Summary {
  std::string markdown;
  std::vector<std::string> actions;
};

// Extractive summary of a transcript given as sentences, laid out for template_id ("general",
// "autopilot", "meeting", "interview", "lecture", "class"; anything else is "general"), with its
// headings in `lang` (a UI language code; English when it has none of its own).
Summary summarize(const std::vector<std::string>& sentences, std::string_view template_id,
                  std::string_view lang = "en");

// Sentences that read as something someone should do.
std::vector<std::string> extract_actions(const std::vector<std::string>& sentences);

}  // namespace lexora::text
