// The host's own commands (any page in the main window may call them) and the states they use.
#pragma once

#include <cstdint>

#include "lib/app.h"

namespace lexora {

// The loopback sign-in listener's port, fixed for the life of the process.
struct AuthPort {
  std::uint16_t port = 0;
};

// Registers AudioState and UpdaterState with their commands (before any window exists). A
// build without those components still has the commands; they answer "<name>: not available
// in this build".
void register_component_commands(CommandTable& table, App& app);

// Registers AuthPort and "get_auth_port".
void register_auth_port(CommandTable& table, App& app, std::uint16_t port);

// Starts the one update check when the updater is built in; false otherwise.
bool start_update_check_if_built(App& app);

}  // namespace lexora
