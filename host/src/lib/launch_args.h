// The command line of the host: its own flags (drivers, tests, developers) and the arguments
// that count for the deep-link rule.
#pragma once

#include <string>
#include <vector>

namespace lexora {

struct LaunchArgs {
  bool automation = false;    // --automation: WebKitWebDriver may drive this process
  bool mock_capture = false;  // --mock-capture-devices: synthetic microphone and camera
  bool report_load = false;   // --report-first-load: a stderr line once the first page loaded
  bool inspector = false;     // --inspector: the web inspector may be opened
  std::vector<std::string> args;  // everything else, without the program path

  // `argv` includes the program path.
  static LaunchArgs parse(const std::vector<std::string>& argv);
  // The flags above as they were given, in a fixed order.
  [[nodiscard]] std::vector<std::string> flags() const;
};

// The command line of a restart: the executable and our flags only. The other arguments (a
// first-launch deep link that may carry a sign-in token) belong to that one launch.
std::vector<std::string> restart_command(const std::string& executable, const LaunchArgs& launch);

}  // namespace lexora
