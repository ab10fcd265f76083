/*
 * Fills the command table for the optional audio and updater components, registers the auth port
 * state, and starts the update check. Preprocessor switches decide at build time whether the real
 * registration runs or a fallback. Without a component its command names are still registered,
 * each answering with an error, so a page can call them in any build.
 */
#include "lib/host_commands.h"

#include <memory>

#if LEXORA_HAVE_AUDIO
#include "audio/audio_commands.h"
#endif
#if LEXORA_HAVE_UPDATER
#include "updater/updater_commands.h"
#endif

namespace lexora {

namespace {

// The closure holds its own copy of the name and ignores the App. It is marked maybe_unused
// because a build with both components never calls it.
[[maybe_unused]] void add_unavailable(CommandTable& table, const char* name, CommandKind kind) {
  table.add({name, kind, [n = std::string(name)](App&) { return CommandResult::error(n + ": not available in this build"); }});
}

}  // namespace

void register_component_commands(CommandTable& table, [[maybe_unused]] App& app) {
#if LEXORA_HAVE_AUDIO
  register_audio_commands(table, app);
#else
  for (const char* name : {"start_system_audio_capture", "stop_system_audio_capture", "pause_system_audio_capture",
                           "resume_system_audio_capture"}) {
    add_unavailable(table, name, CommandKind::Sync);
  }
#endif
#if LEXORA_HAVE_UPDATER
  register_updater_commands(table, app);
#else
  for (const char* name : {"get_updater_state", "start_update_install", "restart_after_update"}) {
    add_unavailable(table, name, CommandKind::Async);
  }
#endif
}

// The port is stored in the state registry once, and the handler looks it up there on each call.
void register_auth_port(CommandTable& table, App& app, std::uint16_t port) {
  app.states().manage(std::make_shared<AuthPort>(AuthPort{port}));
  table.add({"get_auth_port", CommandKind::Sync,
             [](App& a) { return CommandResult::ok(a.states().get<AuthPort>().port); }});
}

bool start_update_check_if_built([[maybe_unused]] App& app) {
#if LEXORA_HAVE_UPDATER
  start_update_check(app);
  return true;
#else
  return false;
#endif
}

}  // namespace lexora
