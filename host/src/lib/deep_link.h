// The deep-link argument rule shared by a first launch and a forwarded second launch.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lexora {

// Parses an absolute URL and writes it as the URL standard serialises it (what `new URL(text).href`
// gives); nothing when it does not parse. Text that is not UTF-8, and file: URLs, do not parse.
std::optional<std::string> serialize_url(std::string_view text);

// The link in a command line: exactly one argument after the program path that parses as a
// URL of `scheme`. `args` excludes the program path.
std::optional<std::string> deep_link_from_args(const std::vector<std::string>& args, std::string_view scheme);

}  // namespace lexora
