// The start-up sequence of the host, from the command line to the running event loop.
#pragma once

namespace lexora {

// Runs Lexora; returns the process exit code.
int run(int argc, char** argv);

}  // namespace lexora
