// The host's command line: its flags, and what a restart runs again.
#include <gtest/gtest.h>

#include "lib/launch_args.h"

using namespace lexora;

TEST(LaunchArgs, RestartKeepsTheExecutableAndFlagsOnly) {
  struct Case {
    std::vector<std::string> argv;
    std::vector<std::string> args;      // what counts for the deep-link rule
    std::vector<std::string> restart;   // the restart's command line
    bool inspector;
  };
  const std::string exe = "/opt/lexora/lexora";
  const std::string link = "lexora-desktop://auth-callback?user=%7B%22token%22%3A%22secret%22%7D";
  for (const auto& c : std::vector<Case>{
           {{"lexora"}, {}, {exe}, false},
           // A first launch through a sign-in link: the link (and its token) is not run again.
           {{"lexora", link}, {link}, {exe}, false},
           {{"lexora", "--automation", link, "--mock-capture-devices"}, {link},
            {exe, "--automation", "--mock-capture-devices"}, false},
           {{"lexora", "--inspector", "--report-first-load"}, {}, {exe, "--report-first-load", "--inspector"}, true},
           // Unknown options are arguments, not flags: they are not repeated either.
           {{"lexora", "--inspect", "x"}, {"--inspect", "x"}, {exe}, false},
       }) {
    const auto launch = LaunchArgs::parse(c.argv);
    EXPECT_EQ(launch.args, c.args);
    EXPECT_EQ(launch.inspector, c.inspector);
    EXPECT_EQ(restart_command(exe, launch), c.restart);
  }
}
