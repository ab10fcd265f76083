/*
 * Checks a page's command message by size and nesting depth on the raw text, so an oversized or
 * deeply nested message never reaches the recursive JSON parser. Only then is it parsed, and it
 * must be an object with string "key" and "cmd"; "args" is taken when present.
 */
#include "shell/window/bridge_message.h"

namespace lexora {

namespace {

// Deeper than `max` arrays and objects; strings are skipped, so brackets in them do not count.
bool nests_deeper_than(std::string_view text, int max) {
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      // A backslash skips the next character, so an escaped quote such as \" does not end the
      // string.
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With max 32, the 33rd unclosed opening bracket returns true at once; the rest of the text
      // is not scanned.
      if (++depth > max) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view text) {
  if (text.size() > kMaxBridgeMessageBytes) {
    return "bridge message too large (limit " + std::to_string(kMaxBridgeMessageBytes) + " bytes)";
  }
  if (nests_deeper_than(text, kMaxBridgeMessageDepth)) {
    return "bridge message nested too deeply (limit " + std::to_string(kMaxBridgeMessageDepth) +
           " levels)";
  }
  // With exceptions off, invalid JSON yields a discarded value, which is not an object and so
  // falls into the malformed case below.
  nlohmann::json msg = nlohmann::json::parse(text, nullptr, false);
  if (!msg.is_object() || !msg.contains("key") || !msg["key"].is_string() || !msg.contains("cmd") ||
      !msg["cmd"].is_string()) {
    return std::string("malformed bridge message");
  }
  BridgeMessage out{msg["key"].get<std::string>(), msg["cmd"].get<std::string>(), nullptr};
  if (auto it = msg.find("args"); it != msg.end()) out.args = std::move(*it);
  return out;
}

}  // namespace lexora
