/*
 * Separates the host's own switches from the other command-line arguments, and lets a restart pass
 * those switches on again.
 */
#include "lib/launch_args.h"

#include <string_view>

namespace lexora {

namespace {
constexpr std::string_view kAutomation = "--automation";
constexpr std::string_view kMockCapture = "--mock-capture-devices";
constexpr std::string_view kReportLoad = "--report-first-load";
constexpr std::string_view kInspector = "--inspector";
}  // namespace

// argv[0], the program path, is skipped, and a switch counts only when written exactly. Everything
// else goes into args in order, so {"prog", "--inspector", "x:y"} sets inspector and leaves args
// as {"x:y"}.
LaunchArgs LaunchArgs::parse(const std::vector<std::string>& argv) {
  LaunchArgs out;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    if (a == kAutomation) out.automation = true;
    else if (a == kMockCapture) out.mock_capture = true;
    else if (a == kReportLoad) out.report_load = true;
    else if (a == kInspector) out.inspector = true;
    else out.args.push_back(a);
  }
  return out;
}

// Switches come out in a fixed order whatever order they were given in, and each only once even if
// it was repeated.
std::vector<std::string> LaunchArgs::flags() const {
  std::vector<std::string> out;
  if (automation) out.emplace_back(kAutomation);
  if (mock_capture) out.emplace_back(kMockCapture);
  if (report_load) out.emplace_back(kReportLoad);
  if (inspector) out.emplace_back(kInspector);
  return out;
}

// Only the switches are carried over; other arguments, such as a link, are not repeated on
// restart.
std::vector<std::string> restart_command(const std::string& executable, const LaunchArgs& launch) {
  std::vector<std::string> out{executable};
  for (auto& f : launch.flags()) out.push_back(std::move(f));
  return out;
}

}  // namespace lexora
