// The per-user bundle as an update: a gzip'd tar with one top folder lexora-<version>/,
// unpacked beside the installed versions and switched to by renaming a new `current` link
// over the old one. The previous version stays for one rollback.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lexora::updater {

// Unpacks the archive read from `fd` (from its start) into `dest`, which must exist and be
// empty. Only entries under `top`/ are taken, with the top folder stripped. Refuses absolute
// paths, "..", links that leave `dest`, hard links, devices, fifos and sockets, and more than
// `max_bytes` unpacked. Links are made last, so no file is ever written through one. Throws
// UpdateError; `dest` may then hold a part of the archive (the caller removes it).
void unpack_bundle(int fd, const std::filesystem::path& dest, std::string_view top,
                   std::uint64_t max_bytes);

// The ELF machine this build runs on (e.g. EM_X86_64).
unsigned short native_machine();

// Checks that `dir`/lexora is an executable for this machine and that every other ELF file
// in the folder is too. Throws UpdateError.
void check_architecture(const std::filesystem::path& dir);

// Points <root>/current at the folder name `version_dir` by renaming a new link over it.
// Throws UpdateError.
void switch_current(const std::filesystem::path& root, const std::string& version_dir);

// Removes version folders under `root` other than `keep` (and leftovers of interrupted
// installs). Errors are ignored: a folder left behind costs space, not correctness.
void prune_versions(const std::filesystem::path& root, const std::vector<std::string>& keep);

// Where a rolled-back update leaves its message for the previous version's next start.
std::filesystem::path failed_update_note(const std::filesystem::path& root);

// The flag that starts the update watcher instead of the application:
//   lexora --update-watch <root> <previous> <new> [host flags...]
// with descriptor 3 open on a pipe whose other end the exiting version holds.
inline constexpr std::string_view kWatchFlag = "--update-watch";

// Waits for the exiting version to end, starts <root>/current/lexora with `flags` and waits
// until it reports its window. If it ends first or takes longer than `timeout_ms`, `current`
// goes back to `previous`, the new folder is removed, the reason is left in
// failed_update_note(root) and the previous version is started in this process. Returns the
// exit code of the watcher when it does not exec.
int run_update_watch(const std::vector<std::string>& args, int timeout_ms);

// Starts the watcher (the previous version's executable in watch mode) and returns; the
// caller then exits. Throws UpdateError.
void spawn_update_watch(const std::filesystem::path& root, const std::string& previous,
                        const std::string& next, const std::vector<std::string>& flags);

// For a version started by the watcher: takes the confirmation descriptor from the
// environment (so no child inherits it) and, once confirm_started() is called, tells the
// watcher the window is up. Both do nothing when no watcher started this process.
void take_update_confirmation();
void confirm_started();

}  // namespace lexora::updater
