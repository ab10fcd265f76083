// The sign-in callback as the browser (or a lexora-desktop link) hands it to the host: request
// line in, reply bytes and the event to emit out. Pure, so every rule is testable without sockets.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace lexora::auth {

// Decodes one query value: "+" is a space, "%XY" a byte (a bad escape is dropped with the
// characters it took), the bytes read as UTF-8 with invalid sequences as U+FFFD.
std::string decode_value(std::string_view raw);

// Parameters of a query: keys raw, values decoded, the last occurrence of a key wins.
std::map<std::string, std::string> parse_query(std::string_view query);

// The query of a path or link: after the first "?" up to a second "?".
std::string_view query_of(std::string_view text);

struct Event {
  std::string name;
  nlohmann::json payload;
};

struct Outcome {
  std::string reply;            // bytes to send back
  std::optional<Event> event;   // emitted before the reply
  bool show_window = false;     // the main window is shown after the event
};

// One request line (without its line end) of the loopback listener.
Outcome handle_request_line(std::string_view line);

// Removes a trailing "\n", then a trailing "\r".
std::string_view trim_line_end(std::string_view line);

// The deep-link route: the payload of "deep-link://new-url" (a JSON array of URL texts) gives
// one "auth-callback" per URL that carries a non-empty user. Anything else gives nothing.
std::vector<Event> events_from_deep_link(const nlohmann::json& payload);

extern const std::string_view kSuccessPage;
extern const std::string_view kFailurePage;

// Checks that bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

}  // namespace lexora::auth
