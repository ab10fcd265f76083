#pragma once
// Finished sentences as a speech service sends them: a capital where the script has case,
// terminal punctuation, and a trailing space where the language puts spaces between sentences.
// Clients join a paragraph's sentences as they come, so this trailing space is what keeps
// "Hello world. Good morning." from running together. Pure and deterministic.

#include <string>
#include <string_view>

namespace lexora::text {

// Chinese, Japanese, Thai and other languages that write sentences without spaces between them.
bool writes_without_spaces(std::string_view language);

// Whether a bare recognised sentence reads as a question. Only word order tells (the recognisers
// give no intonation), and only for English; other languages answer false.
bool reads_as_question(std::string_view text, std::string_view language);

// Whether a formatted sentence ends with a question mark of any script.
bool ends_as_question(std::string_view text);

// The sentence trimmed, its first letter capitalised, a terminal mark added when it has none
// (a question mark when `question`), then a trailing space unless the language writes without
// spaces. Thai gets no terminal mark (its script has none). Blank text stays empty, text that opens
// with a bracket is a note and gets only the space. Formatting a formatted sentence again changes nothing.
std::string format_sentence(std::string_view text, std::string_view language, bool question);

// Appends a sentence to running text, putting one space between them only when the language
// uses spaces and neither side has one already (stored sentences may lack their own).
void append_sentence(std::string& out, std::string_view sentence, std::string_view language);

}  // namespace lexora::text
