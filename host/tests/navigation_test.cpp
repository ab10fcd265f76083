// Where the main frame may go, per build profile: the development server's origin is granted
// in every profile but shown only by a build that starts there.
#include "shell/content/navigation.h"

#include <gtest/gtest.h>

using namespace lexora;

TEST(MainFrame, TheDevelopmentServerOnlyWhenTheBuildStartsThere) {
  // The three profiles share one shape. The dev profile is the local one with its start changed to
  // the development server's origin, which every profile lists.
  const MainFrameOrigins local{"lexora://localhost",
                               "lexora://localhost",
                               {"lexora://localhost", "http://127.0.0.1:17380",
                                "http://localhost:17380", "http://localhost:3000"},
                               "http://localhost:3000"};
  const MainFrameOrigins prod{"lexora://localhost",
                              "https://www.lexora.example",
                              {"lexora://localhost", "https://www.lexora.example",
                               "https://staging.lexora.example", "http://localhost:3000"},
                              "http://localhost:3000"};
  MainFrameOrigins dev = local;
  dev.start = "http://localhost:3000";
  struct Case {
    const MainFrameOrigins& profile;
    const char* name;
    const char* url;
    bool shown;
  };
  // prod lists the development server's origin yet refuses it in any spelling, because its start
  // is elsewhere. A plain-http twin of an allowed https origin and text that does not parse as a
  // URL are refused, while about:blank is shown.
  const Case cases[] = {
      {prod, "prod", "https://www.lexora.example/en/home", true},
      {prod, "prod", "https://staging.lexora.example/x", true},
      {prod, "prod", "lexora://localhost/records", true},
      {prod, "prod", "about:blank", true},
      {prod, "prod", "http://localhost:3000/", false},
      {prod, "prod", "http://LOCALHOST:3000/en/home", false},
      {prod, "prod", "http://127.0.0.1:3000/", false},
      {prod, "prod", "https://evil.example/", false},
      {prod, "prod", "http://www.lexora.example/", false},  // the plain-http twin is another origin
      {prod, "prod", "not a url", false},
      {local, "local", "lexora://localhost/", true},
      {local, "local", "http://127.0.0.1:17380/signin", true},
      {local, "local", "http://localhost:3000/", false},
      {dev, "dev", "http://localhost:3000/en/home", true},
      {dev, "dev", "lexora://localhost/", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(main_frame_may_show(c.url, c.profile), c.shown) << c.name << ": " << c.url;
}
