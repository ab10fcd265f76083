// A command message from a page, checked before it is parsed: a granted page (or a script in it)
// must not make the host spend unbounded memory or stack on one message.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

namespace lexora {

inline constexpr std::size_t kMaxBridgeMessageBytes = 16u << 20;
inline constexpr int kMaxBridgeMessageDepth = 32;

struct BridgeMessage {
  std::string key;
  std::string cmd;
  nlohmann::json args;  // null when the page gave none
};

// The message, or the text of the page's rejection.
std::variant<BridgeMessage, std::string> parse_bridge_message(std::string_view text);

}  // namespace lexora
